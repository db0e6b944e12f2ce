-- Blocks that slide around the lower part of the screen as sprites and
-- bounce off the walls, each other and the ball through the collision world.
local S = vantorix.graphics.sprite
local gfx = vantorix.graphics

local blocks = { list = {}, collisions = 0 }

-- A wall: a sprite with a collide rect and nothing to show.
local function wall(x, y, w, h)
    local s = S.new()
    s:setBounds(x, y, w, h)
    s:setCollideRect(0, 0, w, h)
    s:setVisible(false)
    s:add()
end

function blocks.setUp()
    wall(0, 30, 400, 10)    -- below the title
    wall(0, 240, 400, 10)
    wall(-10, 30, 10, 220)
    wall(400, 30, 10, 220)
    local starts = { {40, 200, 3, -2}, {100, 180, -2, -3}, {170, 210, 4, 1},
                     {250, 190, -3, 2}, {310, 205, 2, -4}, {360, 170, -4, -1} }
    for i, v in ipairs(starts) do
        local size = 10 + (i % 3) * 2
        local b = S.new(gfx.image.new(size, size, gfx.kColorBlack))
        b:moveTo(v[1], v[2])
        b:setCollideRect(0, 0, size, size)
        b.collisionResponse = "bounce"
        b.dx, b.dy = v[3], v[4]
        b:add()
        blocks.list[i] = b
    end
end

function blocks.step()
    for _, b in ipairs(blocks.list) do
        local _, _, cols, n = b:moveWithCollisions(b.x + b.dx, b.y + b.dy)
        for i = 1, n do
            local normal = cols[i].normal
            if normal.x ~= 0 then b.dx = math.abs(b.dx) * normal.x end
            if normal.y ~= 0 then b.dy = math.abs(b.dy) * normal.y end
        end
        blocks.collisions += n
    end
end

return blocks
