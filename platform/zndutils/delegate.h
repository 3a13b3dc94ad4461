// A non-owning callback of the platform layer, part of the installed
// interface (the pixel-run visitors take one).
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace ZndUtils {

// A non-owning callback: a context pointer and a function called with the
// context first. The callable a delegate is made from must outlive it.
template <class Signature>
class Delegate;

template <class R, class... Args>
class Delegate<R(Args...)> {
 public:
  using Function = R (*)(void* context, Args... args);

  Delegate() noexcept = default;
  Delegate(void* context, Function function) noexcept : context_(context), function_(function) {}

  // Refers to a callable object (lambda, functor) held by the caller.
  template <class F>
  requires(!std::is_same_v<std::remove_cv_t<F>, Delegate> && std::is_invocable_r_v<R, F&, Args...>)
      Delegate(F& callable)
  noexcept  // NOLINT: implicit by design, like a function reference.
      : context_(const_cast<void*>(static_cast<const void*>(std::addressof(callable)))),
        function_([](void* context, Args... args) -> R {
          return (*static_cast<F*>(context))(std::forward<Args>(args)...);
        }) {}

  explicit operator bool() const noexcept { return function_ != nullptr; }

  R operator()(Args... args) const { return function_(context_, std::forward<Args>(args)...); }

 private:
  void* context_ = nullptr;
  Function function_ = nullptr;
};

}  // namespace ZndUtils
