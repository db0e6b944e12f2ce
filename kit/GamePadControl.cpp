// GamePadControlManager: the process-wide manager (handler and paused state only).
#include "kit/GamePadControl.h"

namespace VWX {

GamePadControlManager& GamePadControlManager::Get()
{
    static GamePadControlManager manager;
    return manager;
}

} // namespace VWX
