#pragma once

#include <QJsonObject>
#include <QObject>

#include <atomic>

// Starts, pauses and stops the game download and turns its progress into what the panels show.
// For now it keeps the download experiment flags of the game index.
class LdGameDownManager : public QObject
{
    Q_OBJECT
public:
    static LdGameDownManager* instance();

    // A private manager. Tests build one per scenario.
    explicit LdGameDownManager(QObject* parent = nullptr);

    // Reads "experiment"."download" of the game index's root object; every flag starts off.
    void UpdateDownloadExperiment(const QJsonObject& root);

    // Copied into every download client when it is made.
    bool isDropNetworkError() const { return m_bDropNetworkError.load(); }
    bool isDisabledCompressed() const { return m_bDisabledCompressed.load(); }
    bool isDropWrongContentLength() const { return m_bDropWrongContentLength.load(); }
    bool isDropWrongContentEncoding() const { return m_bDropWrongContentEncoding.load(); }

private:
    // Written on the main thread when an index arrives, read by the download threads.
    std::atomic_bool m_bDropNetworkError{false};
    std::atomic_bool m_bDisabledCompressed{false};
    std::atomic_bool m_bDropWrongContentLength{false};
    std::atomic_bool m_bDropWrongContentEncoding{false};
};
