-- Fixture for the window test: runs ten frames, then ends the simulator
-- through vantorix.simulator.exit with status 3.
local frames = 0
function vantorix.update()
    frames += 1
    if frames == 10 then
        print("exit game: leaving")
        vantorix.simulator.exit(3)
    end
end
