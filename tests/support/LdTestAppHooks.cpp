/*
 * Swaps LdAppManager's process hooks for recorders while the object lives; each hook appends to
 * its list before it emits, so a connected slot already finds the new entry.
 */
#include "LdTestAppHooks.h"

#include "App/LdAppManager.h"
#include "LdTestWait.h"

#include <atomic>

namespace {
std::atomic_bool s_active{false};
} // namespace

LdTestAppHooks::LdTestAppHooks(QObject* parent) : QObject(parent)
{
    if (s_active.exchange(true))
        qFatal("LdTestAppHooks: only one at a time");
    LdAppManager::ProcessHooks hooks;
    hooks.exitLoop = [this](int code) {
        m_quitCodes.append(code);
        emit quitRequested(code);
    };
    hooks.startDetached = [this](const QString& program, const QStringList& arguments, const QString& dir) {
        m_starts.append(Start{program, arguments, dir});
        emit programStarted(program, arguments);
        return m_bStartsSucceed;
    };
    LdAppManager::setProcessHooksForTest(hooks);
}

LdTestAppHooks::~LdTestAppHooks()
{
    // The installed hooks capture this, so they are replaced before the members go; the flag is
    // released last, when a successor may install its own.
    LdAppManager::setProcessHooksForTest(LdAppManager::ProcessHooks());
    s_active.store(false);
}

bool LdTestAppHooks::waitForQuit(int timeoutMs)
{
    const int before = m_quitCodes.size();
    return ldWaitUntil([&] { return m_quitCodes.size() > before; }, timeoutMs);
}
