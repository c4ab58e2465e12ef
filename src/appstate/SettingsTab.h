#pragma once

// The panes of the settings window, in their order. The settings view model names it as its tab.
enum class SettingsTab { general, ai, abilities, voice, privacy };
