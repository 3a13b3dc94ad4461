/*
 * Checks preference objects against the one manager they share: text stored under a key is
 * converted, validated and held there, and an attached object reads the held value or falls back
 * to its default. Several tests change the store while an object is alive to show that it follows,
 * and one lets its objects go out of scope to see what they save. Since the manager outlives the
 * single test, a fixture clears the keys before and after each one. Conversion is also tested
 * directly, where bad text throws instead of ending in a default.
 */
#include "platform/zndpref/zndpref.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

CAppPrefManager& Manager() { return CAppPrefManager::GetInstance(); }

const ZndStringT kCpuKey = L"Rendering/ForceNumCPUs";
const ZndStringT kAvx2Key = L"Optimization/AllowAVX2AntialiasDownsample";

class Preferences : public ::testing::Test {
 protected:
  void SetUp() override { ClearAll(); }
  void TearDown() override { ClearAll(); }
  // Covers the keys these tests store under. A test that uses a further key has to add it here, or
  // its text stays in the manager for the tests that follow. Objects local to a test body are gone
  // before TearDown runs, so text they save on destruction is cleared as well.
  static void ClearAll() {
    Manager().ClearStoredText(kCpuKey);
    Manager().ClearStoredText(kAvx2Key);
    Manager().ClearStoredText(L"Test/Value");
  }
};

TEST_F(Preferences, IntTextsConvertOnlyInTheirExactForm) {
  struct Case {
    const wchar_t* text;
    int expected;
  };
  // The accepted form is one optional sign and then decimal digits, leading zeros included, within
  // the range of a 32-bit int. 2147483648 is one too large and -2147483649 one too small; the
  // longest text would not fit 64 bits either.
  const Case cases[] = {
      {L"+8", 8},
      {L"-3", -3},
      {L"8", 8},
      {L"007", 7},
      {L"2147483647", 2147483647},
      {L"-2147483648", INT32_MIN},
      {L"2147483648", 0},
      {L"-2147483649", 0},
      {L"12345678901", 0},
      {L"99999999999999999999999", 0},
      {L"8x", 0},
      {L"+", 0},
      {L"-", 0},
      {L"", 0},
      {L" 8", 0},
      {L"8 ", 0},
      {L"+-8", 0},
      {L"0x10", 0},
      {L"\x0664", 0},  // a non-Latin digit
  };
  // With a default of 0, refused text and a stored zero look alike here;
  // TextConversionWritesTheCanonicalForms shows that bad text really throws.
  CAppPrefObject<int> forceCpus(L"Rendering", L"ForceNumCPUs", 0);
  ASSERT_TRUE(forceCpus.IsAttached());
  EXPECT_EQ(forceCpus.GetKey(), kCpuKey);
  for (const Case& c : cases) {
    // The object is already attached at this point, so a new text has to replace the value it read
    // on the previous round.
    Manager().SetStoredText(kCpuKey, c.text);
    EXPECT_EQ(forceCpus.GetValue(), c.expected)
        << "text \"" << std::wstring(c.text).size() << " chars\"";
    // An object made after the text was stored loads the same value.
    CAppPrefObject<int> later(L"Rendering", L"ForceNumCPUs", 0);
    EXPECT_EQ(later.GetValue(), c.expected);
  }
}

TEST_F(Preferences, BoolAcceptsOnlyOneAndZero) {
  struct Case {
    const wchar_t* text;
    bool expected;
  };
  const Case cases[] = {{L"1", true}, {L"0", false},  {L"true", false}, {L"yes", false},
                        {L"", false}, {L"01", false}, {L"1 ", false},   {L"+1", false}};
  CAppPrefObject<bool> allowAvx2(L"Optimization", L"AllowAVX2AntialiasDownsample", false);
  for (const Case& c : cases) {
    Manager().SetStoredText(kAvx2Key, c.text);
    EXPECT_EQ(allowAvx2.GetValue(), c.expected);
  }
  // A default of true tells refused text from a real zero, which the object above cannot do:
  // "true" leaves true, "0" gives false.
  CAppPrefObject<bool> defaultTrue(L"Test", L"Value", true);
  Manager().SetStoredText(L"Test/Value", L"true");
  EXPECT_TRUE(defaultTrue.GetValue());  // not convertible: the default stays
  Manager().SetStoredText(L"Test/Value", L"0");
  EXPECT_FALSE(defaultTrue.GetValue());
}

TEST_F(Preferences, MissingTextGivesTheDefault) {
  CAppPrefObject<int> value(L"Test", L"Value", 5);
  EXPECT_EQ(value.GetValue(), 5);
  Manager().SetStoredText(L"Test/Value", L"9");
  EXPECT_EQ(value.GetValue(), 9);
  // Clearing the text also drops the value held from it, so the object returns to 5 and does not
  // keep 9.
  Manager().ClearStoredText(L"Test/Value");
  EXPECT_EQ(value.GetValue(), 5);
}

TEST_F(Preferences, UnattachedObjectGivesItsDefault) {
  Manager().SetStoredText(L"Test/Value", L"9");
  CAppPrefObject<int> value(L"Test", L"Value", 5);
  EXPECT_EQ(value.GetValue(), 9);
  value.Detach(Manager(), false);
  EXPECT_FALSE(value.IsAttached());
  EXPECT_EQ(value.GetValue(), 5);
  // Without a manager there is nowhere to hold the value, so the setter reports failure.
  EXPECT_FALSE(value.SetValue(7));

  // The fixed default is 5 and the function gives 11, so the results below show which source was
  // used: 9 from the store, 11 from the function.
  CAppPrefObject<int> withFunction(L"Test", L"Value", 5, nullptr, [] { return 11; });
  EXPECT_EQ(withFunction.GetValue(), 9);  // attached: the stored value
  withFunction.Detach(Manager(), false);
  EXPECT_EQ(withFunction.GetValue(), 11);  // unattached: the default function
  // The stored text has outlasted both detachments, so attaching again finds 9.
  ASSERT_TRUE(withFunction.Attach(Manager()));
  EXPECT_EQ(withFunction.GetValue(), 9);
}

TEST_F(Preferences, TextConversionWritesTheCanonicalForms) {
  using ZndPref::Detail::ConversionPolicy;
  EXPECT_EQ(ConversionPolicy<bool>::ToText(true), L"1");
  EXPECT_EQ(ConversionPolicy<bool>::ToText(false), L"0");
  EXPECT_EQ(ConversionPolicy<int>::ToText(-5), L"-5");
  EXPECT_EQ(ConversionPolicy<int>::ToText(8), L"8");
  // The magnitude of INT32_MIN does not fit an int, so a conversion that negates the number first
  // would overflow.
  EXPECT_EQ(ConversionPolicy<int>::ToText(INT32_MIN), L"-2147483648");
  EXPECT_THROW(ConversionPolicy<int>::FromText(L"8x"), ZndPref::Detail::BadConversion);
  EXPECT_THROW(ConversionPolicy<bool>::FromText(L"true"), ZndPref::Detail::BadConversion);
}

class Positive final : public ZndPref::Validator<int> {
 public:
  bool IsValid(const int& value) const override { return value > 0; }
};

TEST_F(Preferences, SetterStoresValidatedValuesAndDetachSavesThem) {
  {
    CAppPrefObject<int> value(L"Test", L"Value", 5, std::make_shared<Positive>());
    // Declared second and therefore destroyed first, which leaves value as the last object on the
    // key when the block ends.
    CAppPrefObject<int> sameKey(L"Test", L"Value", 5);
    EXPECT_TRUE(value.SetValue(-5) == false);  // refused by the validator
    EXPECT_EQ(value.GetValue(), 5);
    EXPECT_TRUE(value.GetSetter()(12));
    EXPECT_EQ(value.GetGetter()(), 12);
    EXPECT_EQ(sameKey.GetValue(), 12);  // the manager holds one value per key
    // Setting changes the value held by the manager, not the stored text; that is written when the
    // last object goes.
    EXPECT_FALSE(Manager().GetStoredText(L"Test/Value").has_value());
  }
  // The last object saved its value, which differs from the default.
  EXPECT_EQ(Manager().GetStoredText(L"Test/Value"), std::optional<ZndStringT>(L"12"));

  CAppPrefObject<int> reloaded(L"Test", L"Value", 5);
  EXPECT_EQ(reloaded.GetValue(), 12);
  Manager().SetStoredText(L"Test/Value", L"-4");  // the null validator accepts it
  EXPECT_EQ(reloaded.GetValue(), -4);
}

TEST_F(Preferences, StoredTextRefusedByTheValidatorKeepsTheDefault) {
  // "-4" converts without trouble but fails the check for values above 0, so validation applies to
  // loaded text as well as to SetValue.
  Manager().SetStoredText(L"Test/Value", L"-4");
  CAppPrefObject<int> value(L"Test", L"Value", 5, std::make_shared<Positive>());
  EXPECT_EQ(value.GetValue(), 5);
}

TEST_F(Preferences, FallbackGetterAndTypes) {
  CAppPrefObject<int> value(L"Test", L"Value", 5);
  // The fallback 3 wins over the object's own default of 5, so this getter tells a missing value
  // from a default one.
  EXPECT_EQ(value.GetFallbackGetter()(3), 3);  // no value held: the fallback
  Manager().SetStoredText(L"Test/Value", L"6");
  EXPECT_EQ(value.GetFallbackGetter()(3), 6);
  EXPECT_EQ(value.GetValueType(), typeid(int));
  EXPECT_NE(value.GetGetterType(), value.GetSetterType());
}

TEST_F(Preferences, KeyHeldWithAnotherTypeLeavesTheObjectUnattached) {
  Manager().SetStoredText(L"Test/Value", L"1");
  // The order matters: the first object to attach fixes the type of the key. "1" would convert to
  // true, so the false read from asBool below shows that it uses its default.
  CAppPrefObject<int> asInt(L"Test", L"Value", 5);
  CAppPrefObject<bool> asBool(L"Test", L"Value", false);
  EXPECT_TRUE(asInt.IsAttached());
  EXPECT_FALSE(asBool.IsAttached());
  EXPECT_EQ(asInt.GetValue(), 1);
  EXPECT_FALSE(asBool.GetValue());
}

int ForcedCpusFromStatic() {
  // Constructed on the first call and kept until the program ends, so it stays attached to the key
  // as an int through later tests, and the fixture's clearing has to reach it too.
  static CAppPrefObject<int> forceCpus(L"Rendering", L"ForceNumCPUs", 0);
  return forceCpus.GetValue();
}

TEST_F(Preferences, FunctionLocalStaticFollowsTheStore) {
  EXPECT_EQ(ForcedCpusFromStatic(), 0);
  Manager().SetStoredText(kCpuKey, L"+8");
  EXPECT_EQ(ForcedCpusFromStatic(), 8);
  Manager().ClearStoredText(kCpuKey);
  EXPECT_EQ(ForcedCpusFromStatic(), 0);
}

}  // namespace
