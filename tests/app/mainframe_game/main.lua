-- Fixture for the main-window test: a game that only counts its frames, so
-- nothing it draws can pause the simulator with an error line.
local frames = 0
function vantorix.update()
    frames += 1
    if frames % 30 == 0 then
        print("quiet game frame " .. frames)
    end
end
