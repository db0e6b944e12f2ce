-- The launcher: the library's groups and games as one scrolling list.
-- Up and Down choose a game, A launches an installed one (or downloads one
-- that can be downloaded), B refreshes the list from the web service. The
-- bottom line shows the refresh and the running download.
local gfx = vantorix.graphics
local sys = vantorix.system
local Game = sys.game

local kRowHeight = 20
local kTop = 24
local kBottom = 240 - 20
local kVisibleRows = (kBottom - kTop) // kRowHeight

local rows = {}       -- {group = name} or {game = object}
local selected = nil  -- index into rows of a game row
local firstRow = 1
local status = "Loading..."
local dirty = true
local downloading = false
local frame = 0

local function stateText(game)
    local d = game:getDownloadState()
    if d == Game.kVXGameDownloadStateDownloading then
        local got, total = game:getDownloadProgress()
        local done, size = game:getUnzipProgress()
        if done and size and size > 0 and done > 0 then
            return string.format("installing %d%%", done * 100 // size)
        elseif got and total and total > 0 then
            return string.format("%d%%", got * 100 // total)
        end
        return "downloading"
    elseif d == Game.kVXGameDownloadStateQueued then
        return "queued"
    elseif d == Game.kVXGameDownloadStateError then
        return "failed"
    end
    local s = game:getInstalledState()
    if s == Game.kVXGameStateFreshlyInstalled then return "new" end
    if s == Game.kVXGameStateInstalled then return "" end
    if game:hasDownloadURL() then return "download" end
    return "not installed"
end

local function rebuild()
    local keep = selected and rows[selected] and rows[selected].game and rows[selected].game:getUUID()
    rows = {}
    selected = nil
    for _, group in ipairs(sys.getGameList()) do
        local visible = {}
        for _, game in ipairs(group) do
            if group.type ~= 4 or sys.isVisibleSystemGame(group.name or "", game) then
                visible[#visible + 1] = game
            end
        end
        if #visible > 0 then
            rows[#rows + 1] = {group = group.name or ""}
            for _, game in ipairs(visible) do
                rows[#rows + 1] = {game = game}
                if keep and game:getUUID() == keep then selected = #rows end
            end
        end
    end
    if selected == nil then
        for i, row in ipairs(rows) do
            if row.game then selected = i break end
        end
    end
    if #rows == 0 then status = "No games installed" end
    dirty = true
end

local function move(step)
    if selected == nil then return end
    local i = selected + step
    while rows[i] and not rows[i].game do i = i + step end
    if rows[i] then selected = i end
    if selected < firstRow + 1 then firstRow = math.max(1, selected - 1) end
    if selected > firstRow + kVisibleRows - 1 then firstRow = selected - kVisibleRows + 1 end
    dirty = true
end

local function launch(game)
    local state = game:getInstalledState()
    if state == Game.kVXGameStateInstalled or state == Game.kVXGameStateFreshlyInstalled then
        if state == Game.kVXGameStateFreshlyInstalled then
            game:setInstalledState(Game.kVXGameStateInstalled)
        end
        game:updateLastLaunchedDate()
        sys.switchToGame(game:getPath())
    elseif game:hasDownloadURL() then
        sys.downloadGame(game, true)
    end
end

local function draw()
    gfx.clear(gfx.kColorWhite)
    gfx.setColor(gfx.kColorBlack)
    gfx.drawText("Games", 6, 3)
    gfx.drawLine(0, kTop - 3, 400, kTop - 3)
    for n = 0, kVisibleRows - 1 do
        local row = rows[firstRow + n]
        if row == nil then break end
        local y = kTop + n * kRowHeight
        if row.group then
            gfx.drawText(row.group, 6, y + 2)
        else
            local title = row.game:getTitle() or "?"
            local extra = stateText(row.game)
            if firstRow + n == selected then
                gfx.fillRect(0, y, 400, kRowHeight)
                gfx.setImageDrawMode(gfx.kDrawModeFillWhite)
            end
            gfx.drawText(title, 22, y + 2)
            if extra ~= "" then
                local w = gfx.getTextSize(extra)
                gfx.drawText(extra, 394 - w, y + 2)
            end
            gfx.setImageDrawMode(gfx.kDrawModeCopy)
        end
    end
    gfx.drawLine(0, kBottom, 400, kBottom)
    gfx.drawText(status, 6, kBottom + 2)
end

function vantorix.update()
    if vantorix.buttonJustPressed(vantorix.kButtonUp) then move(-1) end
    if vantorix.buttonJustPressed(vantorix.kButtonDown) then move(1) end
    if vantorix.buttonJustPressed(vantorix.kButtonA) and selected then launch(rows[selected].game) end
    if vantorix.buttonJustPressed(vantorix.kButtonB) then sys.checkForGameUpdates() end
    frame = frame + 1
    if downloading and frame % 10 == 0 then dirty = true end
    if dirty then
        draw()
        dirty = false
    end
end

-- The game the window's "wrap" command acts on.
function vantorix.getCurrentGame()
    return selected and rows[selected] and rows[selected].game or nil
end

function vantorix.gameWasWrapped(game)
    rebuild()
end

function vantorix.gameInstalledStateChanged(game) rebuild() end
function vantorix.gameDownloadStateChanged(game) dirty = true end
function vantorix.gameWillBeDeleted(game, groupName) rows = {} selected = nil dirty = true end
function vantorix.groupWillBeDeleted(name) rows = {} selected = nil dirty = true end
function vantorix.gameListRefreshStarted() status = "Refreshing..." dirty = true end
function vantorix.gameListRefreshFinished(code)
    -- -16: no network to reach the web service with
    if code == 0 then status = ""
    elseif code == -16 then status = "offline"
    else status = string.format("Refresh failed (%d)", code) end
    rebuild()
end
function vantorix.gameDownloadStarted(game)
    downloading = true
    status = "Downloading " .. (game and game:getTitle() or "")
    dirty = true
end
function vantorix.gameDownloadFinished(game, code, message)
    status = message or ""
    rebuild()
end
function vantorix.gameDownloadsFinished()
    downloading = false
    dirty = true
end

sys.loadGameList(function()
    status = ""
    rebuild()
end)
