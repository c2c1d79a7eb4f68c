#pragma once

#include <QString>
#include <QStringList>

// Where the news feed of the current UI language lies: its path below each endpoint of the
// launcher index's "default" package.
class LdNavigationBarModel
{
public:
    virtual ~LdNavigationBarModel() = default;

    // A path and at least one endpoint.
    bool isValid() const { return !path.isEmpty() && !cdnUrls.isEmpty(); }

    QString path;
    QStringList cdnUrls;
};
