#pragma once

// What the main window shows. The chat is the only destination.
enum class MainWindowDestination { chat };
