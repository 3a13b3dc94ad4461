/*
 * Converts preference texts to bool and int values and back, and keeps the text store in step with
 * the loaded values. A refused text raises BadConversion, which the slot's Load catches, so the
 * key falls back to its default. Storing or clearing a text reloads the key's slot under the same
 * lock, which also drops a value set through an object.
 */
#include "platform/zndpref/zndpref.h"

#include <cerrno>
#include <climits>
#include <cwchar>
#include <string>

namespace ZndPref::Detail {

bool ConversionPolicy<bool>::FromText(const ZndStringT& text) {
  if (text == L"1") return true;
  if (text == L"0") return false;
  throw BadConversion();
}

ZndStringT ConversionPolicy<bool>::ToText(bool value) { return value ? L"1" : L"0"; }

int ConversionPolicy<int>::FromText(const ZndStringT& text) {
  // wcstol alone would accept leading blanks and stop at the first stray
  // character, so the form is checked first.
  size_t first = 0;
  if (!text.empty() && (text[0] == L'+' || text[0] == L'-')) first = 1;
  if (first == text.size()) throw BadConversion();
  for (size_t i = first; i < text.size(); ++i) {
    if (text[i] < L'0' || text[i] > L'9') throw BadConversion();
  }
  errno = 0;
  const long value = std::wcstol(text.c_str(), nullptr, 10);
  // Both tests are needed because the width of long varies: with 64 bits 2147483648 converts and
  // fails the comparison, with 32 bits it sets ERANGE.
  if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) throw BadConversion();
  return static_cast<int>(value);
}

ZndStringT ConversionPolicy<int>::ToText(int value) { return std::to_wstring(value); }

}  // namespace ZndPref::Detail

CAppPrefManager& CAppPrefManager::GetInstance() {
  // A static preference object calls this while it is being constructed, so the manager is
  // destroyed after it and can still serve its Unregister.
  static CAppPrefManager manager;
  return manager;
}

void CAppPrefManager::SetStoredText(const ZndStringT& key, const ZndStringT& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  const ZndStringT& stored = texts_[key] = text;
  const auto slot = slots_.find(key);
  if (slot != slots_.end()) slot->second->Load(&stored);
}

void CAppPrefManager::ClearStoredText(const ZndStringT& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  texts_.erase(key);
  const auto slot = slots_.find(key);
  if (slot != slots_.end()) slot->second->Load(nullptr);
}

std::optional<ZndStringT> CAppPrefManager::GetStoredText(const ZndStringT& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const ZndStringT* text = FindText(key);
  return text == nullptr ? std::nullopt : std::optional<ZndStringT>(*text);
}
