// SPDX-License-Identifier: MIT
// Writing the generated files. Every writer throws std::runtime_error on failure.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
void WriteText(const std::string& path, const std::string& text);

// A PNG of a picture in the program's layout (blue-green-red, bottom-up rows).
void WriteFacePng(const std::string& path, const std::vector<uint8_t>& bgr_bottom_up, int width,
                  int height);

// The bytes of a PNG with transparency from straight (not premultiplied) RGBA, top-down rows.
std::vector<uint8_t> EncodeRgbaPng(const std::vector<uint8_t>& rgba, int width, int height);

// Creates the directory and its parents.
void MakeDirectories(const std::string& path);
