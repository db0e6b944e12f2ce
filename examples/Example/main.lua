-- Example game: a ball bounces across the screen under a small title in
-- the system font (from the bundle's string tables en.vxs and jp.vxs), with
-- a box and a picture made at start. A speeds the ball up, B slows it down.
-- It prints its state once a second.
local ball = import "ball"
local gfx = vantorix.graphics

local title = gfx.getLocalizedText("title") or "Ball"
local titleWidth = gfx.getTextSize(title)

-- A diamond outline on a transparent 9 x 9 picture, drawn once at start.
local diamond = gfx.image.new(9, 9)
gfx.pushContext(diamond)
gfx.drawPolygon(4, 0, 8, 4, 4, 8, 0, 4)
gfx.popContext()

local frame = 0

function vantorix.update()
    frame += 1
    ball.step()
    gfx.clear()
    gfx.drawText(title, 6, 4)
    gfx.drawLine(6, 19, 6 + titleWidth - 1, 19)
    gfx.drawRect(386, 4, 10, 10)
    diamond:draw(386 - 14, 5)
    local d = 2 * ball.radius
    gfx.fillEllipseInRect(ball.x - ball.radius, ball.y - ball.radius, d, d)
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
