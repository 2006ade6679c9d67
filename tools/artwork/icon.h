// The program icon: a loudspeaker sending out sound waves.
#pragma once
#include <string>

// Writes res/swingarm.ico and res/icons/hicolor/<N>x<N>/apps/swingarm.png under root.
void GenerateIcons(const std::string& root);
