#pragma once

// What the program sets for the whole application once the application object exists, before its window:
// the desktop entry and icon a compositor shows, the Japanese face for every window, message boxes
// included, and how many threads painting may use.
void setUpApplication();
