-- Fixture for the debugger tests: line numbers below are named in the tests.
counter = 0

local function advance(step)
    counter = counter + step
    return counter
end

function vantorix.update()
    advance(1)
    if counter == 3 then
        warn("third frame")
    end
    if probe then probe() end
end

-- Inspection and stepping across coroutines: the tests set probe = inspect.
local box = { 1, name = "box", inner = { deep = true } }
local ratio = 0.1

local function worker(n)
    local x = n * 2
    coroutine.yield(x)
    local x = x + 1
    return x
end

function inspect()
    local co = coroutine.create(worker)
    local ok, first = coroutine.resume(co, counter)
    local label = "big"
    local ok2, second = coroutine.resume(co)
    if box.name == "fail" then error("probe failed") end
    return second + first + ratio
end
