#pragma once
// Registers the compiled-in icons (":/TestApp/Icons/...") of the window library; idempotent.
void initKestrinResources();
