// How an npm peer script reports: one "RESULT <json>" line, then its exit code; a run that has
// not finished within 40 s reports that it timed out.
module.exports = function peerResult(result) {
  const finish = (code) => {
    console.log('RESULT ' + JSON.stringify(result));
    process.exit(code);
  };
  setTimeout(() => {
    result.errors.push('timed out');
    finish(1);
  }, 40000);
  return finish;
};
