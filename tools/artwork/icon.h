// SPDX-License-Identifier: MIT
// The program icon: a loudspeaker sending out sound waves.
#pragma once
#include <string>

// Writes res/swingarm.ico, res/icons/hicolor/<N>x<N>/apps/swingarm.png and the scalable
// res/icons/hicolor/scalable/apps/io.github.quillon.Swingarm.svg under root.
void GenerateIcons(const std::string& root);
