#pragma once
// What the tabs and a loaded implementation need of the one above them: the window shows the
// module tabs an implementation opens, and an implementation keeps the register of its module
// tabs. The window, the implementations and the tabs thus know each other only downwards.
#include <QString>

class ModuleTab;
class QWidget;

// The main window's side: shows a module tab.
class ModuleTabHost {
public:
    // Adds a module tab titled title, makes it current and shows the module page; toolTip names
    // its implementation.
    virtual void addModuleTab(QWidget* tab, const QString& title, const QString& toolTip = {}) = 0;

protected:
    ~ModuleTabHost() = default;
};

// The implementation's side: the register that routes events to a module tab.
class ModuleTabRegister {
public:
    // Called by the tab as it goes, before it releases its links: no event reaches it after.
    virtual void RemoveModuleTab(ModuleTab* tab) = 0;

protected:
    ~ModuleTabRegister() = default;
};
