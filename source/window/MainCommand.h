// The main window's command ids, apart from the window so that its rules can
// be tested without it.
#pragma once

// Command ids of the simulator's own commands (the stock ids are used for
// Open, Close, Quit, Help, About, Preferences and the recent files).
enum MainCommand {
    ID_OpenRecent = 6001,
    ID_ZoomDefault = 6003, ID_Zoom2x = 6004, ID_Zoom3x = 6005,
    ID_RotateRight = 6007, ID_RotateLeft = 6008,
    ID_SimulateDeviceAppearance = 6009, ID_EnableDebugOverlay = 6010,
    ID_HighlightScreenUpdates = 6011, ID_ShowSpriteCollisions = 6012, ID_ShowDeviceControls = 6013,
    ID_KeyLayout0 = 6014, ID_KeyLayout1 = 6015, ID_KeyLayout2 = 6016, ID_KeyLayout3 = 6017,
    ID_ControllerPreferences = 6018,
    ID_RunGameOnDevice = 6019, ID_UploadGame = 6020, ID_BootDataDisk = 6021, ID_BootRecoveryDisk = 6022,
    ID_GetDeviceScreenshot = 6023, ID_EjectDisk = 6024, ID_ShowDeviceInfo = 6025, ID_SendBitmap = 6026,
    ID_SerialNumber = 6027, ID_UseDeviceAsController = 6028, ID_ControlDevice = 6029,
    ID_ShowConsole = 6030, ID_ShowLuaMemory = 6031, ID_ShowMallocLog = 6034, ID_ShowSampler = 6035,
    ID_ShowMetadata = 6037, ID_RevealDataFolder = 6038, ID_Pause = 6039, ID_PauseInBackground = 6040,
    ID_MallocPoolDisabled = 6041, ID_MallocPool16MB = 6042, ID_Reset = 6043, ID_LockScreen = 6044,
    ID_RegisterSimulator = 6045, ID_SerialNumberAndAccessToken = 6046, ID_WrapCurrentGame = 6047,
    ID_InsideVantorix = 6048, ID_InsideVantorixC = 6049, ID_CheckForUpdates = 6050, ID_JoinElist = 6051,
};
