// Preferences: named values that the host stores as texts and the library
// reads through typed preference objects.
//
// A preference object (CAppPrefObject<T>) names its preference by a key
// "Section/Name" and carries a default. It registers with the process's
// preference manager when made and unregisters when destroyed. While it is
// attached, the manager holds the current value of its key, loaded from the
// stored text through the conversion policy of T; a text that is missing or
// does not convert leaves the default. The store lives in memory only; hosts
// and tests fill it with SetStoredText.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <typeinfo>
#include <utility>

#include <qmkrip/export.h>
#include <qmkrip/types.h>

namespace ZndPref {

namespace Detail {

// A stored text that does not denote a value of the preference's type.
class BadConversion : public std::runtime_error {
 public:
  BadConversion() : std::runtime_error("preference text does not convert") {}
};

template <class T>
struct ConversionPolicy;

// Exactly "1" (true) or "0" (false).
template <>
struct ConversionPolicy<bool> {
  QMKRIP_API static bool FromText(const ZndStringT& text);
  QMKRIP_API static ZndStringT ToText(bool value);
};

// An optional sign followed by at least one decimal digit and nothing else,
// within the signed 32-bit range.
template <>
struct ConversionPolicy<int> {
  QMKRIP_API static int FromText(const ZndStringT& text);
  QMKRIP_API static ZndStringT ToText(int value);
};

}  // namespace Detail

// Decides whether a value may become a preference's current value.
template <class T>
class Validator {
 public:
  virtual ~Validator() = default;
  virtual bool IsValid(const T& value) const = 0;
};

// Accepts every value.
template <class T>
class NullValidator final : public Validator<T> {
 public:
  bool IsValid(const T&) const override { return true; }
};

}  // namespace ZndPref

class CAppPrefManager;

// What the manager knows of a preference object.
class IAppPrefObject {
 public:
  virtual ~IAppPrefObject() = default;
  // Hands the manager this object's key, default, conversion and validator;
  // false when the key is already held with a value of another type.
  virtual bool Attach(CAppPrefManager& manager) = 0;
  // Ends the attachment; with saveIfDifferent, a value set through an object
  // that differs from the default is written to the store as text.
  virtual void Detach(CAppPrefManager& manager, bool saveIfDifferent) = 0;
  virtual ZndStringT GetKey() const = 0;
  virtual const std::type_info& GetValueType() const = 0;
  virtual const std::type_info& GetGetterType() const = 0;
  virtual const std::type_info& GetSetterType() const = 0;
};

// The process's preference manager: the store of texts and the current
// values of the attached keys. Every operation is thread-safe.
class CAppPrefManager {
 public:
  QMKRIP_API static CAppPrefManager& GetInstance();

  CAppPrefManager(const CAppPrefManager&) = delete;
  CAppPrefManager& operator=(const CAppPrefManager&) = delete;

  // Stores the text of a key; attached values of the key are loaded again.
  QMKRIP_API void SetStoredText(const ZndStringT& key, const ZndStringT& text);
  // Forgets the text of a key; attached values of the key fall back to their
  // defaults.
  QMKRIP_API void ClearStoredText(const ZndStringT& key);
  QMKRIP_API std::optional<ZndStringT> GetStoredText(const ZndStringT& key) const;

  // Registration of preference objects (made and destroyed with them).
  void Register(IAppPrefObject& object) { object.Attach(*this); }
  void Unregister(IAppPrefObject& object) { object.Detach(*this, true); }

  // The typed side of attaching, used by the preference objects. Attaching
  // a key that is already held with a value of another type fails.
  template <class T, class Policy>
  bool AttachValue(const ZndStringT& key, std::shared_ptr<const ZndPref::Validator<T>> validator);
  template <class T>
  void DetachValue(const ZndStringT& key, bool saveIfDifferent, const T& defaultValue);
  // The current value of an attached key; none while the key has no value
  // (or is not attached with type T).
  template <class T>
  std::optional<T> GetCurrentValue(const ZndStringT& key) const;
  // Makes value the current value of an attached key when its validator
  // accepts it; false otherwise.
  template <class T>
  bool SetCurrentValue(const ZndStringT& key, const T& value);

 private:
  // The current value of one attached key and what it needs to reload it.
  class Slot {
   public:
    virtual ~Slot() = default;
    // Loads the value from a stored text (null: none stored).
    virtual void Load(const ZndStringT* text) noexcept = 0;
    uint32_t attachments = 1;
  };

  template <class T>
  class TypedSlot final : public Slot {
   public:
    using FromText = T (*)(const ZndStringT&);
    using ToText = ZndStringT (*)(T);

    TypedSlot(FromText from, ToText to, std::shared_ptr<const ZndPref::Validator<T>> check)
        : fromText(from), toText(to), validator(std::move(check)) {}

    void Load(const ZndStringT* text) noexcept override {
      current.reset();
      changed = false;
      if (text == nullptr) return;
      try {
        const T value = fromText(*text);
        if (validator->IsValid(value)) current = value;
      } catch (const ZndPref::Detail::BadConversion&) {
        // A text that does not convert leaves the default.
      }
    }

    const FromText fromText;
    const ToText toText;
    const std::shared_ptr<const ZndPref::Validator<T>> validator;
    std::optional<T> current;
    // The current value was set through a preference object, not loaded.
    bool changed = false;
  };

  CAppPrefManager() = default;
  ~CAppPrefManager() = default;

  // The slot of key when it holds values of type T, else null (mutex held).
  template <class T>
  TypedSlot<T>* FindSlot(const ZndStringT& key) const {
    const auto it = slots_.find(key);
    return it == slots_.end() ? nullptr : dynamic_cast<TypedSlot<T>*>(it->second.get());
  }
  // The stored text of key or null (mutex held).
  const ZndStringT* FindText(const ZndStringT& key) const {
    const auto it = texts_.find(key);
    return it == texts_.end() ? nullptr : &it->second;
  }

  mutable std::mutex mutex_;
  std::map<ZndStringT, ZndStringT> texts_;
  std::map<ZndStringT, std::unique_ptr<Slot>> slots_;
};

template <class T, class Policy>
bool CAppPrefManager::AttachValue(const ZndStringT& key,
                                  std::shared_ptr<const ZndPref::Validator<T>> validator) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = slots_.find(key);
  if (it != slots_.end()) {
    if (dynamic_cast<TypedSlot<T>*>(it->second.get()) == nullptr) return false;
    ++it->second->attachments;
    return true;
  }
  auto slot =
      std::make_unique<TypedSlot<T>>(&Policy::FromText, &Policy::ToText, std::move(validator));
  slot->Load(FindText(key));
  slots_.emplace(key, std::move(slot));
  return true;
}

template <class T>
void CAppPrefManager::DetachValue(const ZndStringT& key, bool saveIfDifferent,
                                  const T& defaultValue) {
  std::lock_guard<std::mutex> lock(mutex_);
  TypedSlot<T>* slot = FindSlot<T>(key);
  if (slot == nullptr) return;
  if (saveIfDifferent && slot->changed && slot->current && *slot->current != defaultValue) {
    texts_[key] = slot->toText(*slot->current);
  }
  if (--slot->attachments == 0) slots_.erase(key);
}

template <class T>
std::optional<T> CAppPrefManager::GetCurrentValue(const ZndStringT& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const TypedSlot<T>* slot = FindSlot<T>(key);
  return slot == nullptr ? std::nullopt : slot->current;
}

template <class T>
bool CAppPrefManager::SetCurrentValue(const ZndStringT& key, const T& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  TypedSlot<T>* slot = FindSlot<T>(key);
  if (slot == nullptr || !slot->validator->IsValid(value)) return false;
  if (slot->current != value) {
    slot->current = value;
    slot->changed = true;
  }
  return true;
}

// A preference object over the manager type Manager.
template <class T, class Manager>
class CPrefObject : public IAppPrefObject {
 public:
  using DefaultFunction = std::function<T()>;
  using Getter = std::function<T()>;
  using FallbackGetter = std::function<T(const T& fallback)>;
  using Setter = std::function<bool(const T&)>;

  // The key is section "/" name. An empty validator accepts every value; a
  // default function, when given, supplies the value of an unattached object.
  CPrefObject(const ZndStringT& section, const ZndStringT& name, const T& defaultValue,
              std::shared_ptr<const ZndPref::Validator<T>> validator = {},
              DefaultFunction defaultFunction = {})
      : key_(section + L"/" + name),
        validator_(std::move(validator)),
        defaultFunction_(std::move(defaultFunction)),
        defaultValue_(defaultValue) {}

  bool Attach(Manager& manager) override {
    if (manager_ != nullptr) return manager_ == &manager;
    std::shared_ptr<const ZndPref::Validator<T>> validator = validator_;
    if (!validator) validator = std::make_shared<ZndPref::NullValidator<T>>();
    if (!manager.template AttachValue<T, ZndPref::Detail::ConversionPolicy<T>>(
            key_, std::move(validator))) {
      return false;
    }
    manager_ = &manager;
    return true;
  }

  void Detach(Manager& manager, bool saveIfDifferent) override {
    if (manager_ != &manager) return;
    manager.DetachValue(key_, saveIfDifferent, defaultValue_);
    manager_ = nullptr;
  }

  ZndStringT GetKey() const override { return key_; }
  const std::type_info& GetValueType() const override { return typeid(T); }
  const std::type_info& GetGetterType() const override { return typeid(Getter); }
  const std::type_info& GetSetterType() const override { return typeid(Setter); }

  // The value: the manager's current value while attached and the manager
  // holds one, else the default.
  virtual Getter GetGetter() const {
    return [this] { return GetValue(); };
  }
  // The manager's current value, or the fallback given to the call.
  virtual FallbackGetter GetFallbackGetter() const {
    return [this](const T& fallback) { return CurrentValue().value_or(fallback); };
  }
  virtual Setter GetSetter() {
    return [this](const T& value) { return SetValue(value); };
  }

  T GetValue() const {
    if (manager_ != nullptr) return CurrentValue().value_or(defaultValue_);
    return defaultFunction_ ? defaultFunction_() : defaultValue_;
  }

  // Makes value the current value of the key; false when the object is not
  // attached or the validator refuses the value.
  bool SetValue(const T& value) {
    return manager_ != nullptr && manager_->SetCurrentValue(key_, value);
  }

  bool IsAttached() const noexcept { return manager_ != nullptr; }

 private:
  std::optional<T> CurrentValue() const {
    return manager_ != nullptr ? manager_->template GetCurrentValue<T>(key_) : std::nullopt;
  }

  const ZndStringT key_;
  Manager* manager_ = nullptr;
  const std::shared_ptr<const ZndPref::Validator<T>> validator_;
  const DefaultFunction defaultFunction_;
  const T defaultValue_;
};

// A preference of the library, attached to the process's manager for its
// whole life; safe to use as a function-local static.
template <class T>
class CAppPrefObject final : public CPrefObject<T, CAppPrefManager> {
 public:
  using Base = CPrefObject<T, CAppPrefManager>;

  CAppPrefObject(const ZndStringT& section, const ZndStringT& name, const T& defaultValue,
                 std::shared_ptr<const ZndPref::Validator<T>> validator = {},
                 typename Base::DefaultFunction defaultFunction = {})
      : Base(section, name, defaultValue, std::move(validator), std::move(defaultFunction)) {
    CAppPrefManager::GetInstance().Register(*this);
  }
  ~CAppPrefObject() override { CAppPrefManager::GetInstance().Unregister(*this); }

  CAppPrefObject(const CAppPrefObject&) = delete;
  CAppPrefObject& operator=(const CAppPrefObject&) = delete;
};
