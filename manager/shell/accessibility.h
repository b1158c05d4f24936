#pragma once

// What the manager adds to Qt's accessibility, so that a screen reader or voice control
// operates every control as the keyboard does:
// - hot-link labels, labels holding one link and labels set up for one (links the
//   keyboard follows) are links with a press action, named by their text;
// - the press of a tool button or of a menu item runs after the action has returned, as a
//   push button's does (a command that opens a modal window would otherwise hold the
//   caller until it closes);
// - item trees and lists choose the row an action names and make it current, report
//   their boxes (checked, partly checked) and toggle them as space does, and open and
//   close their nodes; a hidden header names no column;
// - choosing an item of a combo box's list makes it the box's choice, as a click does.
// Once, after the application object exists.
void InstallAccessibility();

