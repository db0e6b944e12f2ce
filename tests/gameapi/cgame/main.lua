-- The Lua part of the C game: calls the function the C part registered.
local sum = cgame.add(2, 3)
print("lua: cgame.add gave " .. sum)

function vantorix.update()
    cgame.exitIfAsked()
    vantorix.graphics.fillRect(50, 50, 8, 8)
end
