-- Fixture for the console tests: an update that fails once it is asked to,
-- and a handler that keeps the last serial message.
failNow = false
received = nil

function vantorix.update()
    if failNow then
        failNow = false
        error("update asked to fail")
    end
end

function vantorix.serialMessageReceived(text)
    received = text
end
