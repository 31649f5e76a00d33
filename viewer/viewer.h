#pragma once

// The window callbacks and the one-time scene set-up of the viewer.

// Sets the GL state that stays for the whole run: a black clear colour.
void InitScene();

// Reshape callback: fits the viewport to the window's client size and sets an orthographic projection
// whose shorter side spans 0 to 200 world units from the lower-left corner; a zero side is taken as 1.
void OnReshape(int width, int height);

// Display callback: uploads CurrentImage as the 2D texture, draws it on the quad from (50, 50) to
// (150, 150), swaps the buffers and asks for the next frame at once.
// Precondition: the toolkit is initialised and its window's GL context is current.
void OnDisplay();
