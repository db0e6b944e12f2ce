-- The hostile-argument sweep, run as a game's main chunk. The test sets
-- SWEEP_SHARD and SWEEP_SHARDS (and, to look into one fault, SWEEP_ONLY: a
-- part of the names to call) before this text and a C function sweep_mix
-- (one mixer block) after launch. Every C function of the vantorix
-- namespace, and every method of the objects the game can make, is called
-- with hostile values: each value at each of the first four places, then
-- seeded random combinations. Calls rotate through the places a game calls
-- from: plain update, a coroutine, a sprite's update, a collision response
-- and a menu callback. A call may fail; it must not crash, and no Lua code it
-- runs may pass the instruction bound.

local shard, shards = SWEEP_SHARD, SWEEP_SHARDS
local gfx, snd, geo = vantorix.graphics, vantorix.sound, vantorix.geometry
local menu = vantorix.getSystemMenu()

-- Calls that end the game or wait by design; each with its reason.
local skipped = {
    ["vantorix.exitToLauncher"] = "ends the game",
    ["vantorix.restart"] = "ends the game",
    ["vantorix.wait"] = "suspends the update for the time asked",
    ["vantorix.network.http.new"] = "waits for the answer to the access prompt",
    ["vantorix.network.https.new"] = "waits for the answer to the access prompt",
    ["vantorix.network.tcp.new"] = "waits for the answer to the access prompt",
    ["vantorix.network.http.requestAccess"] = "waits for the answer to the access prompt",
    ["vantorix.network.tcp.requestAccess"] = "waits for the answer to the access prompt",
}
SWEEP_SKIPPED = skipped

-- Deterministic generator (a 31-bit LCG), independent of math.random.
local seed = 1
local function nextRandom(n)
    seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
    return seed % n + 1
end
local function hashName(s)
    local h = 5381
    for i = 1, #s do h = (h * 33 + s:byte(i)) & 0x7FFFFFFF end
    return h
end

-- Objects whose finalizer already ran: resurrected by a table finalized
-- before them in the same cycle.
local zombies = {}
local function makeZombie(make)
    local ok, o = pcall(make)
    if not ok or o == nil then return end
    setmetatable({ o = o }, { __gc = function(t) zombies[#zombies + 1] = t.o end })
end
makeZombie(function() return gfx.image.new(8, 8) end)
makeZombie(function() return gfx.sprite.new() end)
makeZombie(function() return snd.synth.new() end)
makeZombie(function() return snd.sampleplayer.new(snd.sample.new(0.01)) end)
makeZombie(function() return gfx.tilemap.new() end)
makeZombie(function() return vantorix.pathfinder.graph.new(2) end)
makeZombie(function() return snd.sample.new(0.01) end)
makeZombie(function() return gfx.imagetable.new(2) end)
makeZombie(function() return snd.fileplayer.new() end)
makeZombie(function() return snd.instrument.new() end)
makeZombie(function() return snd.sequence.new() end)
makeZombie(function() return snd.track.new() end)
makeZombie(function() return snd.lfo.new() end)
makeZombie(function() return snd.delayline.new(0.1) end)
makeZombie(function() return snd.bitcrusher.new() end)
makeZombie(function() return vantorix.file.open("zombie.txt", vantorix.file.kFileWrite) end)
makeZombie(function() return geo.polygon.new(0, 0, 5, 0, 5, 5) end)
collectgarbage()
collectgarbage()

local big = string.rep("x", 1 << 20)
local suspended = coroutine.create(function() coroutine.yield() end)
coroutine.resume(suspended)
local dead = coroutine.create(function() end)
coroutine.resume(dead)
local hostile = {
    nil, true, false, 0, -1, 2147483647, -2147483648, 2147483647.0, -2147483648.0,
    1e30, -1e30, 1e308, -1e308, 0 / 0, math.huge, -math.huge, 0.5,
    "", big, {}, { 1, 2, 3 }, { x = 1 }, function() end, suspended, dead,
    geo.rect.new(0, 0, 1, 1), gfx.image.new(4, 4),
}
local hostileCount = 27
for _, z in ipairs(zombies) do
    hostileCount = hostileCount + 1
    hostile[hostileCount] = z
end
SWEEP_ZOMBIES = #zombies

-- Fresh objects of every class, for the methods: one per call.
local factories = {
    image = function() return gfx.image.new(16, 16) end,
    imagetable = function()
        local t = gfx.imagetable.new(2)
        t:setImage(1, gfx.image.new(8, 8))
        return t
    end,
    menu = function() return vantorix.getSystemMenu() end,
    font = function() return gfx.getSystemFont() end,
    sprite = function() return gfx.sprite.new(gfx.image.new(8, 8)) end,
    tilemap = function()
        local m = gfx.tilemap.new()
        local t = gfx.imagetable.new(2)
        t:setImage(1, gfx.image.new(8, 8))
        m:setImageTable(t)
        m:setSize(4, 4)
        return m
    end,
    rect = function() return geo.rect.new(0, 0, 10, 10) end,
    point = function() return geo.point.new(1, 2) end,
    vector2D = function() return geo.vector2D.new(1, 2) end,
    size = function() return geo.size.new(1, 2) end,
    lineSegment = function() return geo.lineSegment.new(0, 0, 5, 5) end,
    polygon = function() return geo.polygon.new(0, 0, 5, 0, 5, 5) end,
    arc = function() return geo.arc.new(0, 0, 5, 0, 90) end,
    affineTransform = function() return geo.affineTransform.new() end,
    graph = function() return vantorix.pathfinder.graph.new2DGrid(4, 4) end,
    node = function() return vantorix.pathfinder.graph.new2DGrid(4, 4):nodeWithXY(1, 1) end,
    sample = function() return snd.sample.new(0.01) end,
    sampleplayer = function() return snd.sampleplayer.new(snd.sample.new(0.01)) end,
    synth = function() return snd.synth.new() end,
    fileplayer = function() return snd.fileplayer.new() end,
    instrument = function() return snd.instrument.new() end,
    channel = function() return snd.channel.new() end,
    sequence = function() return snd.sequence.new() end,
    track = function() return snd.track.new() end,
    lfo = function() return snd.lfo.new() end,
    envelope = function() return snd.envelope.new() end,
    controlsignal = function() return snd.controlsignal.new() end,
    bitcrusher = function() return snd.bitcrusher.new() end,
    overdrive = function() return snd.overdrive.new() end,
    ringmod = function() return snd.ringmod.new() end,
    twopolefilter = function() return snd.twopolefilter.new() end,
    onepolefilter = function() return snd.onepolefilter.new() end,
    delayline = function() return snd.delayline.new(0.1) end,
    delaylinetap = function() return snd.delayline.new(0.1):addTap(0.05) end,
    file = function() return vantorix.file.open("sweep.txt", vantorix.file.kFileWrite) end,
    menuitem = function()
        menu:removeAllMenuItems()
        return menu:addMenuItem("item", function() end)
    end,
}

-- The call list: namespace functions, then methods, sorted by name.
local calls, seen = {}, {}
local function walk(t, path, depth)
    if seen[t] or depth > 6 then return end
    seen[t] = true
    local keys = {}
    for k in pairs(t) do keys[#keys + 1] = k end
    table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)
    for _, k in ipairs(keys) do
        local v, name = t[k], path .. "." .. tostring(k)
        if type(v) == "function" and debug.getinfo(v, "S").what == "C" then
            calls[#calls + 1] = { name = name, fn = v }
        elseif type(v) == "table" then
            walk(v, name, depth + 1)
        end
    end
end
walk(vantorix, "vantorix", 0)
local factoryNames = {}
for k in pairs(factories) do factoryNames[#factoryNames + 1] = k end
table.sort(factoryNames)
SWEEP_NOFACTORY = {}
for _, k in ipairs(factoryNames) do
    local ok, o = pcall(factories[k])
    if ok and o ~= nil then
        local mt = getmetatable(o)
        local index = type(mt) == "table" and mt.__index
        local methods = {}
        for _, t in ipairs({ mt, type(index) == "table" and index or {} }) do
            for name, v in pairs(t) do
                if type(v) == "function" and name ~= "__gc" and name ~= "__close" then methods[name] = v end
            end
        end
        local names = {}
        for name in pairs(methods) do names[#names + 1] = name end
        table.sort(names)
        for _, name in ipairs(names) do
            calls[#calls + 1] = { name = k .. ":" .. name, fn = methods[name], factory = factories[k] }
        end
    else
        SWEEP_NOFACTORY[#SWEEP_NOFACTORY + 1] = k .. " " .. tostring(o)
    end
end
SWEEP_FUNCTIONS = #calls

-- This shard's calls, each with its argument lists.
local plan = {}
for i, c in ipairs(calls) do
    local wanted = SWEEP_ONLY == nil or c.name:find(SWEEP_ONLY, 1, true) ~= nil
    if (i - 1) % shards == shard and not skipped[c.name] and wanted then plan[#plan + 1] = c end
end
SWEEP_PLAN = #plan
local names = {}
for _, c in ipairs(plan) do names[#names + 1] = c.name end
SWEEP_PLAN_NAMES = table.concat(names, " ")
local randomCombinations = 48
local perCall = 1 + 4 * hostileCount + randomCombinations

-- Argument list j (1-based) of a call: none; one hostile value after ones;
-- random mixes of hostile values and plausible ones. The plausible objects
-- let a call get past its type checks to the code behind them.
local plausible = { 1, 2, "a", 1, 0, 10, true }
for _, k in ipairs({ "image", "imagetable", "sprite", "point", "polygon", "sample", "synth", "lfo",
                     "overdrive", "channel", "graph" }) do
    local ok, o = pcall(factories[k])
    if ok and o ~= nil then plausible[#plausible + 1] = o end
end
local function arguments(c, j)
    local args, n = {}, 0
    if j == 1 then return args, 0 end
    j = j - 2
    if j < 4 * hostileCount then
        local place, value = j // hostileCount + 1, j % hostileCount + 1
        for p = 1, place - 1 do args[p] = 1 end
        args[place] = hostile[value]
        return args, place
    end
    seed = hashName(c.name) + j
    n = nextRandom(5)
    for p = 1, n do
        if nextRandom(3) == 1 then args[p] = plausible[nextRandom(#plausible)]
        else args[p] = hostile[nextRandom(hostileCount)] end
    end
    return args, n
end

-- The instruction bound (sweep_bound, the test's): Lua code a call runs
-- (the callbacks it was given) gets this many instructions in thousands.
local boundThousands = 1000

local cursor, argCursor = 1, 1
SWEEP_CALLS, SWEEP_DONE, SWEEP_CURRENT = 0, #plan == 0, ""
local function callOne()
    local c = plan[cursor]
    local args, n = arguments(c, argCursor)
    SWEEP_CURRENT = c.name .. " #" .. argCursor
    local self
    if c.factory then
        local ok, o = pcall(c.factory)
        self = ok and o or nil
    end
    sweep_bound(boundThousands, SWEEP_CURRENT)
    local ok, e
    if c.factory then ok, e = pcall(c.fn, self, table.unpack(args, 1, n))
    else ok, e = pcall(c.fn, table.unpack(args, 1, n)) end
    sweep_bound(0)
    if not ok and type(e) == "string" and e:find("instruction bound", 1, true) then SWEEP_BOUND_AT = SWEEP_CURRENT end
    SWEEP_CALLS = SWEEP_CALLS + 1
    -- What a call may leave behind that stops the sweep's own frames.
    pcall(vantorix.start)
    pcall(vantorix.setCollectsGarbage, true)
    pcall(gfx.setDrawOffset, 0, 0)
    sweep_mix()
    argCursor = argCursor + 1
    if argCursor > perCall then
        argCursor, cursor = 1, cursor + 1
        if cursor > #plan then SWEEP_DONE = true end
    end
end

local batchSize = 40
local function batch()
    for _ = 1, batchSize do
        if SWEEP_DONE then return end
        callOne()
    end
end

-- The places a batch runs from, one per frame in turn. A place a call
-- broke (its sprite removed, its item gone) falls back to a plain batch.
SWEEP_FALLBACKS = 0
local frame, ran = 0, false
local function runBatch() ran = true pcall(batch) end
local places = {
    function() runBatch() end,
    function()
        local co = coroutine.create(runBatch)
        coroutine.resume(co)
    end,
    function()
        local s = gfx.sprite.new(gfx.image.new(4, 4))
        s.update = runBatch
        s:add()
        gfx.sprite.update()
    end,
    function()
        local a = gfx.sprite.new(gfx.image.new(4, 4))
        local b = gfx.sprite.new(gfx.image.new(4, 4))
        for _, s in ipairs({ a, b }) do
            s:setCollideRect(0, 0, 4, 4)
            s:moveTo(50, 50)
            s:add()
        end
        a.collisionResponse = function() runBatch() return "overlap" end
        a:moveWithCollisions(52, 50)
    end,
    function()
        menu:removeAllMenuItems()
        menu:addMenuItem("sweep", runBatch)
    end,
}

local synth = snd.synth.new()
local player = snd.sampleplayer.new(snd.sample.new(0.05))
function vantorix.update()
    if SWEEP_DONE then return end
    pcall(gfx.sprite.removeAll)
    pcall(function()
        if not synth:isPlaying() then synth:playNote(220, 0.2, 10) end
        if not player:isPlaying() then player:play(0) end
    end)
    frame = frame + 1
    ran = false
    local place = (frame - 1) % #places + 1
    pcall(places[place])
    -- The menu runs its batch after the frame, when the test closes the menu.
    if place ~= 5 and not ran then
        SWEEP_FALLBACKS = SWEEP_FALLBACKS + 1
        batch()
    end
end
