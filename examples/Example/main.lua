-- Example game: a ball bounces across the screen. A speeds it up, B slows
-- it down. It draws with the graphics API where that exists and prints its
-- state once a second either way.
local ball = import "ball"
local gfx = vantorix.graphics

local frame = 0

function vantorix.update()
    frame += 1
    ball.step()
    if gfx ~= nil and gfx.clear ~= nil and gfx.fillEllipseInRect ~= nil then
        local d = 2 * ball.radius
        gfx.clear()
        gfx.fillEllipseInRect(ball.x - ball.radius, ball.y - ball.radius, d, d)
    end
    if frame % 30 == 0 then
        print(string.format("frame %d: ball at %d, %d", frame, math.floor(ball.x), math.floor(ball.y)))
    end
end

function vantorix.AButtonDown()
    ball.speedUp(1.25)
    print("faster")
end

function vantorix.BButtonDown()
    ball.speedUp(0.8)
    print("slower")
end

print("Example game started")
