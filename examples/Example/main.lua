-- Example game: a ball bounces across the screen under a small title in
-- the system font (from the bundle's string tables en.vxs and jp.vxs),
-- with a box and a picture made at start, while blocks slide around below
-- the title and bounce off the walls, each other and the ball. Everything is
-- a sprite: the display list redraws only what changed. A speeds the ball
-- up, B slows it down. It prints its state once a second.
local ball = import "ball"
local blocks = import "blocks"
local gfx = vantorix.graphics
local S = gfx.sprite

local title = gfx.getLocalizedText("title") or "Ball"
local titleWidth = gfx.getTextSize(title)

-- A diamond outline on a transparent 9 x 9 picture, drawn once at start.
local diamond = gfx.image.new(9, 9)
gfx.pushContext(diamond)
gfx.drawPolygon(4, 0, 8, 4, 4, 8, 0, 4)
gfx.popContext()

-- The backdrop: the title, its underline, the box and the picture, drawn
-- by the display list wherever something over it moved.
local backdrop = S.new()
backdrop:setBounds(0, 0, 400, 240)
backdrop:setZIndex(-32768)
function backdrop:draw()
    gfx.drawText(title, 6, 4)
    gfx.drawLine(6, 19, 6 + titleWidth - 1, 19)
    gfx.drawRect(386, 4, 10, 10)
    diamond:draw(386 - 14, 5)
end
backdrop:add()

-- The ball: a filled circle moved by the ball module; blocks bounce off it.
local d = 2 * ball.radius
local ballImage = gfx.image.new(d, d)
gfx.pushContext(ballImage)
gfx.fillEllipseInRect(0, 0, d, d)
gfx.popContext()
local ballSprite = S.new(ballImage)
ballSprite:setCollideRect(0, 0, d, d)
ballSprite:moveTo(ball.x, ball.y)
ballSprite:add()

blocks.setUp()

local frame = 0

function vantorix.update()
    frame += 1
    ball.step()
    ballSprite:moveTo(ball.x, ball.y)
    blocks.step()
    S.update()
    if frame % 30 == 0 then
        print(string.format("frame %d: ball at %d, %d; %d collisions", frame, math.floor(ball.x),
                            math.floor(ball.y), blocks.collisions))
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
