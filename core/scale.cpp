// SPDX-License-Identifier: MIT
#include "core/scale.h"

// Reading in VU at which each needle frame starts. Entry 114 lies just below -1.0 and entry 131
// is exactly 0.0, so readings of -1 and 0 VU select those frames.
const float ScaleTable[kNeedleFrameCount] = {
    /*   0 */ -21.7900f, -21.0398f, -20.3356f, -19.6721f, -19.0451f, -18.4508f, -17.8861f, -17.3484f, -16.8352f, -16.3447f,
    /*  10 */ -15.8749f, -15.4244f, -14.9917f, -14.5757f, -14.1751f, -13.7889f, -13.4164f, -13.0566f, -12.7089f, -12.3725f,
    /*  20 */ -12.0468f, -11.7313f, -11.4254f, -11.1287f, -10.8407f, -10.5611f, -10.2893f, -10.0932f, -9.9017f, -9.7147f,
    /*  30 */ -9.5319f, -9.3532f, -9.1784f, -9.0072f, -8.8397f, -8.6755f, -8.5147f, -8.3570f, -8.2023f, -8.0505f,
    /*  40 */ -7.9016f, -7.7553f, -7.6117f, -7.4705f, -7.3318f, -7.1955f, -7.0614f, -6.9295f, -6.7998f, -6.6721f,
    /*  50 */ -6.5464f, -6.4226f, -6.3007f, -6.1806f, -6.0623f, -5.9457f, -5.8308f, -5.7175f, -5.6057f, -5.4955f,
    /*  60 */ -5.3868f, -5.2795f, -5.1736f, -5.0691f, -4.9660f, -4.8641f, -4.7635f, -4.6642f, -4.5661f, -4.4691f,
    /*  70 */ -4.3733f, -4.2787f, -4.1851f, -4.0926f, -4.0012f, -3.9108f, -3.8213f, -3.7329f, -3.6455f, -3.5589f,
    /*  80 */ -3.4733f, -3.3886f, -3.3048f, -3.2218f, -3.1397f, -3.0584f, -2.9779f, -2.8983f, -2.8194f, -2.7412f,
    /*  90 */ -2.6639f, -2.5872f, -2.5113f, -2.4361f, -2.3616f, -2.2877f, -2.2146f, -2.1421f, -2.0702f, -1.9990f,
    /* 100 */ -1.9284f, -1.8584f, -1.7890f, -1.7202f, -1.6520f, -1.5844f, -1.5173f, -1.4508f, -1.3849f, -1.3194f,
    /* 110 */ -1.2545f, -1.1901f, -1.1263f, -1.0629f, -1.000009f, -0.9376f, -0.8757f, -0.8143f, -0.7533f, -0.6928f,
    /* 120 */ -0.6327f, -0.5731f, -0.5139f, -0.4552f, -0.3968f, -0.3389f, -0.2815f, -0.2244f, -0.1677f, -0.1114f,
    /* 130 */ -0.0555f, 0.0f, 0.0586f, 0.1168f, 0.1745f, 0.2319f, 0.2890f, 0.3456f, 0.4019f, 0.4578f,
    /* 140 */ 0.5133f, 0.5685f, 0.6233f, 0.6778f, 0.7319f, 0.7857f, 0.8392f, 0.8923f, 0.9451f, 0.9975f,
    /* 150 */ 1.0497f, 1.1015f, 1.1530f, 1.2043f, 1.2552f, 1.3058f, 1.3561f, 1.4061f, 1.4558f, 1.5053f,
    /* 160 */ 1.5544f, 1.6033f, 1.6519f, 1.7002f, 1.7483f, 1.7961f, 1.8436f, 1.8908f, 1.9378f, 1.9846f,
    /* 170 */ 2.0310f, 2.0773f, 2.1233f, 2.1690f, 2.2145f, 2.2597f, 2.3048f, 2.3495f, 2.3941f, 2.4384f,
    /* 180 */ 2.4825f, 2.5264f, 2.5700f, 2.6134f, 2.6566f, 2.6996f, 2.7424f, 2.7849f, 2.8273f, 2.8694f,
    /* 190 */ 2.9113f, 2.9530f, 2.9946f,
};

uint32_t LookUpScaleFrame(float reading) {
  // The entries that do not exceed the reading form a prefix of the increasing table; the last
  // of them is found by bisection, with the result a scan remembering every match would give.
  // A reading below entry 0, or NaN (which compares false with every entry), gives 0.
  if (!(ScaleTable[0] <= reading)) return 0;
  uint32_t low = 0;                   // ScaleTable[low] <= reading
  uint32_t high = kNeedleFrameCount;  // the end, or an entry above the reading
  while (high - low > 1) {
    const uint32_t mid = low + (high - low) / 2;
    if (ScaleTable[mid] <= reading) {
      low = mid;
    } else {
      high = mid;
    }
  }
  return low;
}

NeedleTarget ChooseNeedleTarget(float level, uint32_t k, uint32_t current) {
  const float reading = level + static_cast<float>(k);
  const uint32_t p = LookUpScaleFrame(reading);
  if (p == current) return {current, false};
  if (p > current) {
    const uint32_t rise = p - current;
    return {current + (rise < kMaxNeedleRiseFrames ? rise : kMaxNeedleRiseFrames), true};
  }
  // Falling: always 2 frames (or to rest from frame 1), not limited by p.
  return {current >= kNeedleFallFrames ? current - kNeedleFallFrames : kNeedleRestFrame, true};
}
