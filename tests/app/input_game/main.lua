-- Fixture for the input window test: prints the crank position when it
-- changes, the keys the game receives and the A button.
local last = nil
function vantorix.update()
    local p = vantorix.getCrankPosition()
    if p ~= last then
        print(string.format("crank %.1f", p))
        last = p
    end
end

function vantorix.keyPressed(key)
    print("key " .. key)
end

function vantorix.AButtonDown()
    print("A down")
end

print("input game started")
