#pragma once

#include <QString>

// One news tab as the game home page keeps it: its caption and the key of its news list, copied
// out of a tab record.
struct LdNewsTab
{
    QString title;
    int key = 0;
};
