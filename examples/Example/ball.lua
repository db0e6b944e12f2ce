-- The bouncing ball's motion, kept apart from the frame loop.
local ball = { x = 200, y = 120, dx = 3, dy = 2, radius = 8 }

-- A short square-wave blip for each bounce off a wall.
local blip = vantorix.sound.synth.new(vantorix.sound.kWaveSquare)
blip:setADSR(0, 0.05, 0.2, 0.05)
blip:setVolume(0.3)

function ball.step()
    ball.x += ball.dx
    ball.y += ball.dy
    if ball.x < ball.radius or ball.x > 400 - ball.radius then
        ball.dx = -ball.dx
        blip:playNote("C5", 1, 0.06)
    end
    if ball.y < ball.radius or ball.y > 240 - ball.radius then
        ball.dy = -ball.dy
        blip:playNote("G4", 1, 0.06)
    end
end

function ball.speedUp(factor)
    ball.dx *= factor
    ball.dy *= factor
end

return ball
