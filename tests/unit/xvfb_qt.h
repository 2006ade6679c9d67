// What the X tests' entry point set up.
#pragma once

// The depth of the private X server's screen, in bits.
int XvfbDepth();
