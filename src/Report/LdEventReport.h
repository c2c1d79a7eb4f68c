#pragma once

// One-line error reports: logged, then sent as tracking events 90001 "exe_error" (a fault of the
// launcher) or 90002 "server_error" (bad data from a server). message is UTF-8 text.
class LdEventReport
{
public:
    static constexpr int kSelfErrorId = 90001;
    static constexpr int kServerErrorId = 90002;

    static void reportSelfErrorMessage(const char* message, int code);
    static void reportServerErrorMessage(const char* message, int code);
};
