// Colour type 20, CMYK in percent: told apart from type 2 and converted into
// CMYK 0-255 and the other models; nothing converts into it.
#include <gtest/gtest.h>

#include "platform/zndclr/zndclr.h"

namespace {

using CS = CLR_COLORSPEC;

TEST(CmykPercentTest, ConvertsIntoCmyk255ByRoundedPercent) {
  const CS percent = CS::MakeCMYKPercent(100, 50, 0, 20);
  EXPECT_EQ(percent.GetType(), 20);
  EXPECT_NE(percent.GetType(), CS::MakeCMYK(1, 2, 3, 4).GetType());
  EXPECT_FALSE(percent.IsInvalid());
  CS out;
  ASSERT_TRUE(WClrConvert::ConvertColorSpec(out, CS::kTypeCMYK255, percent,
                                            ColorSystem::ColorContext::GetActiveColorContext()));
  EXPECT_EQ(out.GetType(), CS::kTypeCMYK255);
  EXPECT_EQ(out.GetCMYK255(), 0x33008000u | 0xFFu);  // C 255, M 128, Y 0, K 51
  // Inks above 100 count as 100; other models go through CMYK 0-255.
  ASSERT_TRUE(WClrConvert::ConvertColorSpec(out, CS::kTypeCMYK255,
                                            CS::MakeCMYKPercent(250, 0, 0, 0),
                                            ColorSystem::ColorContext::GetActiveColorContext()));
  EXPECT_EQ(out.GetCyan255(), 255);
  CS rgb, viaBytes;
  ASSERT_TRUE(WClrConvert::ConvertColorSpec(rgb, CS::kTypeRGB, percent,
                                            ColorSystem::ColorContext::GetActiveColorContext()));
  ASSERT_TRUE(WClrConvert::ConvertColorSpec(viaBytes, CS::kTypeRGB,
                                            CS::MakeCMYK255(255, 128, 0, 51),
                                            ColorSystem::ColorContext::GetActiveColorContext()));
  EXPECT_EQ(rgb.GetRGB(), viaBytes.GetRGB());
  CS into = CS::MakeRGB(1, 2, 3);
  EXPECT_FALSE(WClrConvert::ConvertColorSpec(into, CS::kTypeCMYKPercent, CS::MakeRGB(9, 9, 9),
                                             ColorSystem::ColorContext::GetActiveColorContext()));
  EXPECT_EQ(into.GetRGB(), CS::MakeRGB(1, 2, 3).GetRGB());
}

}  // namespace
