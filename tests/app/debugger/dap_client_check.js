// The simulator's debug adapter server checked with the VS Code debug adapter
// test client: initialise, launch the fixture game, set a breakpoint, see it
// stop, read the threads and the stack, continue to the next stop, pause
// (and pause again while stopped), breakpoints that can never stop;
// then a console eval, stepping in, over and out across a coroutine, scopes
// and variables, evaluation in a frame, completions, a conditional
// breakpoint and a log point, setExpression and an uncaught error; then a
// client that drops while a step's reply is pending, and a new client that
// gets only replies to its own requests; then disconnect. Every message received is checked against the required members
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
  scopes: { scopes: [{ name: str, variablesReference: int, expensive: bool, 'presentationHint?': str,
                       'line?': int, 'endLine?': int, 'source?': source }] },
  variables: { variables: [{ name: str, value: str, 'type?': str, variablesReference: int,
                             'evaluateName?': str, 'presentationHint?': obj }] },
  evaluate: { result: str, variablesReference: int, 'type?': str },
  setExpression: { value: str, 'type?': str, 'variablesReference?': int },
  setVariable: { value: str, 'type?': str, 'variablesReference?': int },
  completions: { targets: [{ label: str, 'detail?': str,
                             'type?': ['method', 'function', 'constructor', 'field', 'variable', 'class', 'interface',
                                       'module', 'property', 'unit', 'value', 'enum', 'keyword', 'snippet', 'text',
                                       'color', 'file', 'reference', 'customcolor'] }] },
  setExceptionBreakpoints: null, next: null, stepIn: null, stepOut: null,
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
  // Every message is checked; responses must answer a request this client sent.
  const newClient = () => {
    const c = new DebugClient('node', 'unused', 'vantorix');
    c.defaultTimeout = 30000; // ASan under a loaded machine answers slowly
    c.received = [];
    const sent = new Map();
    const doSend = c.doSend.bind(c);
    c.doSend = (command, args, clb) => { sent.set(c.sequence, command); doSend(command, args, clb); };
    const dispatch = c.dispatch.bind(c);
    c.dispatch = body => {
      const m = JSON.parse(body);
      checkMessage(m);
      c.received.push(m);
      if (m.type === 'response' && sent.get(m.request_seq) !== m.command)
        problems.push(`a "${m.command}" response to request ${m.request_seq}, which this client did not send`);
      dispatch(body);
    };
    return c;
  };
  const dc = newClient();
  let client = dc;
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
    await dc.pauseRequest({ threadId: 0 }); // already stopped: answered all the same
    // A comment line and a line past the end can never stop: unverified, with the reason.
    const never = await dc.setBreakpointsRequest({ source: { path: program }, breakpoints: [{ line: 1 }, { line: 500 }] });
    assert.deepStrictEqual(never.body.breakpoints.map(b => b.verified), [false, false]);
    assert.ok(never.body.breakpoints.every(b => b.message.length > 0));
    await dc.setBreakpointsRequest({ source: { path: program }, breakpoints: [] });
    await dc.continueRequest({ threadId: 0 });

    // Stop again and set the probe going through the console's eval.
    // The answer to a resuming request comes from the GUI thread, which may
    // park at the next stop first: it is not waited for.
    const stopAt = async (request, reason, line) => {
      const stoppedEvent = client.waitForEvent('stopped');
      request().catch(() => {});
      const stopped = await stoppedEvent;
      assert.strictEqual(stopped.body.reason, reason);
      const top = (await client.stackTraceRequest({ threadId: 0 })).body.stackFrames[0];
      if (line !== undefined) assert.strictEqual(top.line, line, `${reason} stops at ${top.name}`);
      return top;
    };
    await stopAt(() => dc.setBreakpointsRequest({ source: { path: program }, breakpoints: [{ line: 10 }] }),
                 'breakpoint', 10);
    const repl = expression => client.evaluateRequest({ expression, context: 'repl', frameId: 0 });
    assert.strictEqual((await repl('e probe = inspect')).body.result, 'Eval complete.');
    await dc.setBreakpointsRequest({ source: { path: program }, breakpoints: [{ line: 29 }] });
    await stopAt(() => dc.continueRequest({ threadId: 0 }), 'breakpoint', 29);

    // Over the coroutine's creation, into its body, and over the yield back
    // into the function that resumed it.
    await stopAt(() => dc.nextRequest({ threadId: 0 }), 'pause', 30);
    const inWorker = await stopAt(() => dc.stepInRequest({ threadId: 0 }), 'pause', 22);
    assert.strictEqual(inWorker.source.path, program);
    await stopAt(() => dc.nextRequest({ threadId: 0 }), 'pause', 23);
    assert.strictEqual((await stopAt(() => dc.nextRequest({ threadId: 0 }), 'pause', 31)).name, 'probe');

    // Scopes, variables, evaluation in a frame and completions.
    const scopes = (await dc.scopesRequest({ frameId: 0 })).body.scopes;
    assert.deepStrictEqual(scopes.map(s => s.name), ['Locals', 'Upvalues', 'Globals']);
    const globals = (await dc.variablesRequest({ variablesReference: scopes[2].variablesReference })).body.variables;
    const counter = +globals.find(v => v.name === 'counter').value; // frames ran before: not a fixed number
    const locals = (await dc.variablesRequest({ variablesReference: scopes[0].variablesReference })).body.variables;
    assert.deepStrictEqual(locals.map(v => `${v.name}=${v.value}`), ['co=(thread)', 'ok=true', `first=${2 * counter}`]);
    const watch = await dc.evaluateRequest({ expression: 'first * 10 + counter', context: 'watch', frameId: 0 });
    assert.strictEqual(watch.body.result, String(21 * counter));
    assert.strictEqual((await repl('p 1, "two"')).body.result, '1\ttwo');
    const unsupported = await repl('q').catch(e => e);
    assert.ok(/Unsupported command: `q`/.test(unsupported.message));
    const completions = (await dc.completionsRequest({ text: 'p cor', column: 6, frameId: 0 })).body.targets;
    assert.ok(completions.some(t => t.label === 'coroutine'), 'completions offer coroutine');
    const members = (await dc.completionsRequest({ text: 'p coroutine.yi', column: 15, frameId: 0 })).body.targets;
    assert.deepStrictEqual(members.map(t => t.label), ['yield']);

    // Out of the probe, back in the game's update (from past the second resume:
    // a yield is a call without a return, which a step out would count).
    await stopAt(() => dc.setBreakpointsRequest({ source: { path: program }, breakpoints: [{ line: 33 }] })
                   .then(() => dc.continueRequest({ threadId: 0 })), 'breakpoint', 33);
    await dc.setBreakpointsRequest({ source: { path: program }, breakpoints: [] });
    await stopAt(() => dc.stepOutRequest({ threadId: 0 }), 'pause', 15);

    // A condition that never holds, a log point, and a condition that holds a frame later.
    const logged = dc.waitForEvent('output').then(function next(e) {
      return e.body.category === 'console' ? e : dc.waitForEvent('output').then(next);
    });
    await dc.setBreakpointsRequest({ source: { path: program }, breakpoints: [
      { line: 29, condition: 'counter > 1000' }, { line: 34, logMessage: 'x={second}' },
      { line: 10, condition: `counter == ${counter + 1}` }] });
    await stopAt(() => dc.continueRequest({ threadId: 0 }), 'breakpoint', 10);
    assert.strictEqual((await logged).body.output, `x=${2 * counter + 3}\n`);
    assert.strictEqual((await repl('p counter')).body.result, String(counter + 1));

    // A step is answered when the game leaves the stop: the client drops
    // before that, and the reply must not reach the client that takes over.
    await stopAt(() => dc.setBreakpointsRequest({ source: { path: program }, breakpoints: [{ line: 10 }] })
                   .then(() => dc.continueRequest({ threadId: 0 })), 'breakpoint', 10);
    await dc.setBreakpointsRequest({ source: { path: program }, breakpoints: [] });
    await stopAt(() => dc.nextRequest({ threadId: 0 }), 'pause', 11);
    dc.stopAdapter();
    client = newClient();
    await client.start(port);
    await client.initializeRequest();
    const first = client.received[0];
    assert.ok(first && first.type === 'response' && first.command === 'initialize',
              `the new client's first message is its initialize reply, not ${JSON.stringify(first)}`);
    // Released (a stop left by the old client), then attached again: the
    // launch reloads the game.
    await client.continueRequest({ threadId: 0 });
    await Promise.all([client.launchRequest(launchArgs), client.waitForEvent('initialized')
                         .then(() => client.configurationDoneRequest())]);
    await stopAt(() => client.setBreakpointsRequest({ source: { path: program }, breakpoints: [{ line: 10 }] }),
                 'breakpoint', 10);

    // An uncaught error stops the game with the "uncaught" filter set.
    assert.strictEqual((await repl('e probe = function() error("probe failed") end')).body.result, 'Eval complete.');
    await client.setBreakpointsRequest({ source: { path: program }, breakpoints: [] });
    await client.setExceptionBreakpointsRequest({ filters: ['uncaught'] });
    const errorOutput = client.waitForEvent('output').then(function next(e) {
      return e.body.category === 'stderr' ? e : client.waitForEvent('output').then(next);
    });
    await stopAt(() => client.continueRequest({ threadId: 0 }), 'exception');
    assert.ok(/probe failed/.test((await errorOutput).body.output));
    await client.setExceptionBreakpointsRequest({ filters: [] });
    await client.continueRequest({ threadId: 0 });

    await client.disconnectRequest({});
  } finally {
    await client.stop().catch(() => {});
    host.stdin.end();
  }
  if (problems.length) throw new Error('messages outside the protocol:\n  ' + problems.join('\n  '));
  console.log('debug adapter client check passed');
}

main().catch(e => { console.error(e.stack || e.message); process.exit(1); });
