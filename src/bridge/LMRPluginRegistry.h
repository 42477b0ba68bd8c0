// The registry of plugin classes: class name -> factory and the class's table of
// actions, filled at static-initialisation time (see LMRPlugin.h for the pattern).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <vector>

class LMRPlugin;
class LMRInvokedUrlCommand;

using LMRAction = std::function<void(LMRPlugin&, const LMRInvokedUrlCommand&)>;
using LMRPluginFactory = std::function<std::shared_ptr<LMRPlugin>()>;

struct LMRStringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// One registered class.
struct LMRPluginClass {
  std::string name;
  std::type_index type;
  LMRPluginFactory factory;  // empty for classes that cannot be created by name
  std::unordered_map<std::string, LMRAction, LMRStringHash, std::equal_to<>> actions;
  std::vector<std::type_index> inherits;  // classes whose actions this one keeps
};

// What a class's registration block fills in.
template <typename T>
class LMRActionTable {
 public:
  explicit LMRActionTable(LMRPluginClass& cls) : cls_(cls) {}
  // An action implemented by a member function of T.
  void add(const std::string& name, void (T::*method)(const LMRInvokedUrlCommand&)) {
    cls_.actions[name] = [method](LMRPlugin& plugin, const LMRInvokedUrlCommand& command) {
      (static_cast<T&>(plugin).*method)(command);
    };
  }
  // An action implemented by any function of the plugin and the command.
  void add(const std::string& name, std::function<void(T&, const LMRInvokedUrlCommand&)> fn) {
    cls_.actions[name] = [fn = std::move(fn)](LMRPlugin& plugin, const LMRInvokedUrlCommand& command) {
      fn(static_cast<T&>(plugin), command);
    };
  }
  // Keeps the actions of the registered class Parent (a base class of T).
  template <typename Parent>
  void inherit() {
    static_assert(std::is_base_of_v<Parent, T>);
    cls_.inherits.emplace_back(typeid(Parent));
  }

 private:
  LMRPluginClass& cls_;
};

class LMRPluginRegistry {
 public:
  static LMRPluginRegistry& shared();

  // Registers class T under `name`; `define` fills in its actions. Classes that can
  // be default-constructed get a factory. Registering a name again replaces it.
  template <typename T>
  bool registerClass(const std::string& name, void (*define)(LMRActionTable<T>&)) {
    static_assert(std::is_base_of_v<LMRPlugin, T>, "plugins derive from LMRPlugin");
    LMRPluginFactory factory;
    if constexpr (std::is_default_constructible_v<T> && !std::is_abstract_v<T>) {
      factory = [] { return std::static_pointer_cast<LMRPlugin>(std::make_shared<T>()); };
    }
    auto cls = std::make_unique<LMRPluginClass>(LMRPluginClass{name, typeid(T), std::move(factory), {}, {}});
    LMRActionTable<T> table(*cls);
    if (define) define(table);
    add(std::move(cls));
    return true;
  }

  // Registers (or replaces) a class with an explicit factory and actions.
  void add(std::unique_ptr<LMRPluginClass> cls);
  // Removes a class; for tests.
  void remove(const std::string& name);

  // A new instance of the class named `name`; nullptr when there is none or it
  // cannot be created by name.
  std::shared_ptr<LMRPlugin> create(const std::string& name) const;
  const LMRPluginClass* classNamed(std::string_view name) const;
  const LMRPluginClass* classForType(std::type_index type) const;
  // Action `name` of `cls`, or of a class it inherits actions from.
  const LMRAction* action(const LMRPluginClass& cls, std::string_view name) const;

 private:
  mutable std::shared_mutex mutex_;
  // Entries are never freed while the process runs, so the pointers handed out
  // stay valid; a replaced or removed class is kept in `retired_`.
  std::map<std::string, std::unique_ptr<LMRPluginClass>, std::less<>> byName_;
  std::unordered_map<std::type_index, LMRPluginClass*> byType_;
  std::vector<std::unique_ptr<LMRPluginClass>> retired_;
};
