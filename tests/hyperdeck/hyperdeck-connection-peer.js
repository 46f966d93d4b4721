// A controller built on the hyperdeck-connection library, with its default options (so it asks
// for a watchdog and pings): connects to the deck on 127.0.0.1 at the port given, reads the
// transport, plays one clip looping, reads the transport and the clips again, stays connected
// past the watchdog period it asked for, and quits. Prints one "RESULT <json>" line; exits 1 on
// failure.
const { Hyperdeck, Commands } = require('hyperdeck-connection');

const port = Number(process.argv[2]);
const result = { errors: [], disconnects: 0 };
const finish = require('../support/npm/peer-result.js')(result);

const deck = new Hyperdeck();
deck.on('error', (what, error) => result.errors.push(String(what) + ': ' + String(error)));
deck.on('disconnected', () => result.disconnects++);
deck.on('connected', async (info) => {
  try {
    result.model = info.model;
    result.protocolVersion = info.protocolVersion;
    result.before = await deck.sendCommand(new Commands.TransportInfoCommand());
    await deck.sendCommand(new Commands.PlayCommand(undefined, true, true));
    result.after = await deck.sendCommand(new Commands.TransportInfoCommand());
    result.clips = (await deck.sendCommand(new Commands.ClipsGetCommand())).clips;
    // The library asked for a 6 s watchdog and pings every 5 s: it must still be connected.
    await new Promise((resolve) => setTimeout(resolve, 7500));
    result.connectedAfterWatchdog = deck.connected;
    await deck.disconnect();
    finish(0);
  } catch (error) {
    result.errors.push(error && error.message ? error.message : JSON.stringify(error));
    finish(1);
  }
});
deck.connect('127.0.0.1', port);
