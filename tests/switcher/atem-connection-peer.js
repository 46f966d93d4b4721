// A controller built on the atem-connection library, with its default options: connects to the
// switcher on 127.0.0.1 at the port given, reads the state the switcher sent on connecting, puts
// input 3 on preview and cuts, and reads the state again. Prints one "RESULT <json>" line; exits 1
// on failure.
const { Atem } = require('atem-connection');

const port = Number(process.argv[2]);
const result = { errors: [] };
const finish = require('../support/npm/peer-result.js')(result);

const atem = new Atem();
atem.on('error', (error) => result.errors.push(String(error)));
atem.on('connected', async () => {
  try {
    const state = atem.state;
    result.product = state.info.productIdentifier;
    result.apiVersion = state.info.apiVersion;
    result.mixEffects = state.info.capabilities.mixEffects;
    result.program = state.video.mixEffects[0].programInput;
    result.preview = state.video.mixEffects[0].previewInput;
    result.inputs = Object.values(state.inputs).map((input) => [input.inputId, input.longName]);
    await atem.changePreviewInput(3);
    await atem.cut();
    const deadline = Date.now() + 20000;
    while (atem.state.video.mixEffects[0].programInput !== 3 && Date.now() < deadline)
      await new Promise((resolve) => setTimeout(resolve, 20));
    result.programAfterCut = atem.state.video.mixEffects[0].programInput;
    result.previewAfterCut = atem.state.video.mixEffects[0].previewInput;
    await atem.disconnect();
    finish(0);
  } catch (error) {
    result.errors.push(error && error.message ? error.message : String(error));
    finish(1);
  }
});
atem.connect('127.0.0.1', port);
