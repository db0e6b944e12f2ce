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
end
