// The simulator's debug adapter server checked with the VS Code debug adapter
// test client: initialise, launch the fixture game, set a breakpoint, see it
// stop, read the threads and the stack, continue to the next stop, pause and
// disconnect. Every message received is checked against the required members
// and types of its protocol message type.
//   node dap_client_check.js <dap_host> <packed game> <game source folder>
'use strict';
const assert = require('assert');
const path = require('path');
const { spawn } = require('child_process');
let DebugClient;
try {
  ({ DebugClient } = require('@vscode/debugadapter-testsupport'));
} catch (e) {
  console.error('The npm packages of this check are missing: run scripts/setup (they go to build/npm).');
  process.exit(1);
}

const [hostExe, bundle, sourceDir] = process.argv.slice(2);
const problems = [];

// ---- message checks: member -> type ('integer', 'string', ...), '?' marks optional ----
const int = 'integer', str = 'string', bool = 'boolean', obj = 'object', arr = 'array';
const source = { 'name?': str, 'path?': str, 'sourceReference?': int,
                 'presentationHint?': ['normal', 'emphasize', 'deemphasize'], 'origin?': str };
const breakpoint = { 'id?': int, verified: bool, 'message?': str, 'source?': source, 'line?': int };
const eventBodies = {
  initialized: null,
  process: { name: str, 'systemProcessId?': int, 'isLocalProcess?': bool,
             'startMethod?': ['launch', 'attach', 'attachForSuspendedLaunch'] },
  stopped: { reason: ['step', 'breakpoint', 'exception', 'pause', 'entry', 'goto', 'function breakpoint',
                      'data breakpoint', 'instruction breakpoint'],
             'description?': str, 'threadId?': int, 'preserveFocusHint?': bool, 'text?': str,
             'allThreadsStopped?': bool, 'hitBreakpointIds?': [int] },
  continued: { threadId: int, 'allThreadsContinued?': bool },
  exited: { exitCode: int },
  output: { 'category?': str, output: str },
};
const responseBodies = {
  initialize: { 'exceptionBreakpointFilters?': [{ filter: str, label: str, 'description?': str, 'default?': bool }],
                'completionTriggerCharacters?': [str], 'supportedChecksumAlgorithms?': [str] },
  launch: null, configurationDone: null, setBreakpoints: { breakpoints: [breakpoint] },
  threads: { threads: [{ id: int, name: str }] },
  stackTrace: { stackFrames: [{ id: int, name: str, 'source?': source, line: int, column: int,
                                'presentationHint?': ['normal', 'label', 'subtle'] }], 'totalFrames?': int },
  scopes: { scopes: [obj] }, variables: { variables: [obj] },
  continue: { 'allThreadsContinued?': bool }, pause: null, disconnect: null,
};

function typeOf(v) {
  if (Array.isArray(v)) return arr;
  if (v === null) return 'null';
  if (typeof v === 'number') return Number.isInteger(v) ? int : 'number';
  return typeof v;
}

function check(value, shape, where) {
  if (typeof shape === 'string') {
    if (typeOf(value) !== shape && !(shape === 'number' && typeOf(value) === int))
      problems.push(`${where}: ${typeOf(value)} where ${shape} is required`);
  } else if (Array.isArray(shape) && shape.length > 1) { // one of these values
    if (!shape.includes(value)) problems.push(`${where}: ${JSON.stringify(value)} is not one of ${shape.join(', ')}`);
  } else if (Array.isArray(shape)) {
    if (typeOf(value) !== arr) { problems.push(`${where}: ${typeOf(value)} where an array is required`); return; }
    value.forEach((item, i) => check(item, shape[0], `${where}[${i}]`));
  } else {
    if (typeOf(value) !== obj) { problems.push(`${where}: ${typeOf(value)} where an object is required`); return; }
    for (const [key, memberShape] of Object.entries(shape)) {
      const optional = key.endsWith('?');
      const name = optional ? key.slice(0, -1) : key;
      if (!(name in value)) { if (!optional) problems.push(`${where}: "${name}" is missing`); continue; }
      check(value[name], memberShape, `${where}.${name}`);
    }
  }
}

function checkMessage(m) {
  check(m, { seq: int, type: ['response', 'event'] }, 'message');
  if (m.type === 'event') {
    check(m, { event: str }, `event`);
    const shape = eventBodies[m.event];
    if (shape === undefined) problems.push(`event "${m.event}" was not expected here`);
    else if (shape) check(m.body, shape, `event ${m.event}.body`);
  } else {
    check(m, { request_seq: int, success: bool, command: str, 'message?': str }, `response ${m.command}`);
    const shape = responseBodies[m.command];
    if (shape === undefined) problems.push(`response to "${m.command}" was not expected here`);
    else if (shape && m.success) check(m.body, shape, `response ${m.command}.body`);
  }
}

// ---- the run ----
function startHost() {
  return new Promise((resolve, reject) => {
    const host = spawn(hostExe, [bundle], { stdio: ['pipe', 'pipe', 'inherit'] });
    let text = '';
    host.stdout.on('data', chunk => {
      text += chunk;
      const port = /PORT (\d+)/.exec(text), game = /GAME (.*)\n/.exec(text);
      if (port && game) resolve({ host, port: +port[1], gamePath: game[1] });
    });
    host.on('exit', code => reject(new Error(`dap_host ended early with ${code}`)));
  });
}

async function main() {
  const { host, port, gamePath } = await startHost();
  const dc = new DebugClient('node', 'unused', 'vantorix');
  dc.defaultTimeout = 10000;
  const dispatch = dc.dispatch.bind(dc);
  dc.dispatch = body => { checkMessage(JSON.parse(body)); dispatch(body); };
  try {
    await dc.start(port);
    const program = path.join(sourceDir, 'main.lua');
    const launchArgs = { gamePath, sourcePath: sourceDir + '/', sdkPath: '' };
    await dc.hitBreakpoint(launchArgs, { path: program, line: 5 });

    const threads = await dc.threadsRequest();
    assert.deepStrictEqual(threads.body.threads, [{ id: 0, name: 'Main Thread' }]);
    const stack = await dc.stackTraceRequest({ threadId: 0 });
    assert.strictEqual(stack.body.stackFrames[0].name, 'advance');
    assert.strictEqual(stack.body.stackFrames[1].line, 10);

    // Continue: "continued", then the same breakpoint in the next frame.
    await Promise.all([dc.continueRequest({ threadId: 0 }), dc.waitForEvent('continued'),
                       dc.assertStoppedLocation('breakpoint', { path: program, line: 5 })]);
    await dc.setBreakpointsRequest({ source: { path: program }, breakpoints: [] });
    await dc.continueRequest({ threadId: 0 });
    // A pause takes the very next hook event, which may be a call into C.
    await Promise.all([dc.pauseRequest({ threadId: 0 }), dc.assertStoppedLocation('pause', {})]);
    await dc.continueRequest({ threadId: 0 });
    await dc.disconnectRequest({});
  } finally {
    await dc.stop().catch(() => {});
    host.stdin.end();
  }
  if (problems.length) throw new Error('messages outside the protocol:\n  ' + problems.join('\n  '));
  console.log('debug adapter client check passed');
}

main().catch(e => { console.error(e.stack || e.message); process.exit(1); });
