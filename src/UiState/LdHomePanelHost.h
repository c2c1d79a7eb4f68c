#pragma once

// What the main window offers the UI state: showing one panel of the download home page. The
// main window implements it and registers itself through LdUIManager::setMainWidget, so the UI
// state reaches the panels without linking any widget code.
class LdHomePanelHost
{
public:
    // Shows the download home page's panel for state (any int; the page decides what an unknown
    // state shows). False when the main widget or the download home page does not exist yet.
    virtual bool showDownHomePanel(int state) = 0;

protected:
    ~LdHomePanelHost() = default;
};
