#pragma once

#include <QString>

// The one style-sheet loader: the whole file or resource (":/ld/qss/...") up to its first zero
// byte, read as Latin-1. Empty when it cannot be read.
//
//     m_pStartButton->setStyleSheet(LdStyleSheet::load(":/ld/qss/start_btn.qss"));
//
// Server text never becomes a style sheet.
class LdStyleSheet
{
public:
    static QString load(const QString& path);
};
