#include "kit/GamePadControl.h"

namespace VWX {

GamePadControlManager& GamePadControlManager::Get()
{
    static GamePadControlManager manager;
    return manager;
}

} // namespace VWX
