#include "Platform/LdUserNotification.h"

namespace LdPlatform {
// The desktop gives no portable "do not disturb" state here, so notifications are never held back.
bool isUserBusy()
{
    return false;
}
} // namespace LdPlatform
