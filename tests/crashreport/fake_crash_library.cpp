// Records what the launcher hands to the crash-report library.
#include <string>

namespace {
int g_calls = 0;
std::string g_args[3];
} // namespace

extern "C" {
__attribute__((visibility("default"))) void SetReportConfig(const char* deviceId, const char* version,
                                                            const char* appId)
{
    ++g_calls;
    // A null pointer is kept as an empty string, because building a std::string from null is
    // undefined.
    g_args[0] = deviceId ? deviceId : "";
    g_args[1] = version ? version : "";
    g_args[2] = appId ? appId : "";
}

__attribute__((visibility("default"))) int FakeCallCount()
{
    return g_calls;
}

// The pointer aims into g_args, so the next SetReportConfig call may leave it dangling.
__attribute__((visibility("default"))) const char* FakeArgument(int index)
{
    return (index >= 0 && index < 3) ? g_args[index].c_str() : "";
}
}
