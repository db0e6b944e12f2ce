-- The bouncing ball's motion, kept apart from the frame loop.
local ball = { x = 200, y = 120, dx = 3, dy = 2, radius = 8 }

function ball.step()
    ball.x += ball.dx
    ball.y += ball.dy
    if ball.x < ball.radius or ball.x > 400 - ball.radius then ball.dx = -ball.dx end
    if ball.y < ball.radius or ball.y > 240 - ball.radius then ball.dy = -ball.dy end
end

function ball.speedUp(factor)
    ball.dx *= factor
    ball.dy *= factor
end

return ball
