#include "platform/webkit/JSCValueConversion.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace lumora::webkit {
namespace {

// Owns one reference to a script value.
struct ValueRef {
  explicit ValueRef(JSCValue* v) : value(v) {}
  ~ValueRef() {
    if (value) g_object_unref(value);
  }
  ValueRef(const ValueRef&) = delete;
  ValueRef& operator=(const ValueRef&) = delete;
  JSCValue* value;
};

class Converter {
 public:
  explicit Converter(std::size_t maxValues) : maxValues_(maxValues) {}

  Value convert(JSCValue* value, int depth) {
    if (++count_ > maxValues_ || depth > kMaxJsonDepth) return nullptr;
    if (jsc_value_is_undefined(value) || jsc_value_is_null(value)) return nullptr;
    if (jsc_value_is_boolean(value)) return static_cast<bool>(jsc_value_to_boolean(value));
    if (jsc_value_is_number(value)) return number(jsc_value_to_double(value));
    if (jsc_value_is_string(value)) {
      char* text = jsc_value_to_string(value);
      std::string result = text ? text : "";
      g_free(text);
      return result;
    }
    if (jsc_value_is_array_buffer(value)) {
      gsize size = 0;
      auto* data = static_cast<const std::uint8_t*>(jsc_value_array_buffer_get_data(value, &size));
      return makeBytes(Bytes(data, data + (data ? size : 0)));
    }
    if (jsc_value_is_typed_array(value)) {
      gsize length = 0;
      auto* data = static_cast<const std::uint8_t*>(jsc_value_typed_array_get_data(value, &length));
      gsize size = jsc_value_typed_array_get_size(value);
      return makeBytes(Bytes(data, data + (data ? size : 0)));
    }
    if (jsc_value_is_function(value) || !jsc_value_is_object(value)) return nullptr;
    for (JSCValue* ancestor : ancestors_) {
      if (ancestor == value) return nullptr;
    }
    ancestors_.push_back(value);
    Value result = jsc_value_is_array(value) ? array(value, depth) : object(value, depth);
    ancestors_.pop_back();
    return result;
  }

 private:
  static Value number(double d) {
    constexpr double kMaxExact = 9007199254740992.0;  // 2^53
    if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) <= kMaxExact) {
      return static_cast<std::int64_t>(d);
    }
    return d;
  }

  Value array(JSCValue* value, int depth) {
    Value result = Value::array();
    ValueRef lengthValue(jsc_value_object_get_property(value, "length"));
    double length = lengthValue.value ? jsc_value_to_double(lengthValue.value) : 0;
    if (!std::isfinite(length) || length < 0) length = 0;
    for (guint i = 0; i < static_cast<guint>(length); ++i) {
      if (count_ > maxValues_) break;
      ValueRef element(jsc_value_object_get_property_at_index(value, i));
      if (!element.value || jsc_value_is_function(element.value)) {
        result.push_back(nullptr);  // as JSON writes holes and functions in arrays
      } else {
        result.push_back(convert(element.value, depth + 1));
      }
    }
    clearException(value);
    return result;
  }

  Value object(JSCValue* value, int depth) {
    if (jsc_value_object_has_property(value, "toJSON")) {
      ValueRef toJSON(jsc_value_object_get_property(value, "toJSON"));
      if (toJSON.value && jsc_value_is_function(toJSON.value)) {
        ValueRef replaced(jsc_value_object_invoke_method(value, "toJSON", G_TYPE_NONE));
        clearException(value);
        if (!replaced.value) return nullptr;
        if (jsc_value_is_object(replaced.value) && !jsc_value_is_array(replaced.value) &&
            jsc_value_object_has_property(replaced.value, "toJSON")) {
          return nullptr;  // a toJSON answering another such object would not end
        }
        return convert(replaced.value, depth);
      }
    }
    Value result = Value::object();
    gchar** names = jsc_value_object_enumerate_properties(value);
    for (gchar** name = names; name && *name; ++name) {
      if (count_ > maxValues_) break;
      ValueRef property(jsc_value_object_get_property(value, *name));
      if (!property.value || jsc_value_is_undefined(property.value) ||
          jsc_value_is_function(property.value)) {
        continue;
      }
      result[*name] = convert(property.value, depth + 1);
    }
    g_strfreev(names);
    clearException(value);
    return result;
  }

  // A getter or toJSON that throws leaves an exception on the context; it must not
  // reach the next evaluation.
  static void clearException(JSCValue* value) {
    JSCContext* context = jsc_value_get_context(value);
    if (context && jsc_context_get_exception(context)) jsc_context_clear_exception(context);
  }

  std::size_t maxValues_;
  std::size_t count_ = 0;
  std::vector<JSCValue*> ancestors_;
};

}  // namespace

Value valueFromJSC(JSCValue* value, std::size_t maxValues) {
  if (!value) return nullptr;
  return Converter(maxValues).convert(value, 0);
}

JSCValue* jscValueFromValue(JSCContext* context, const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      return jsc_value_new_null(context);
    case Value::value_t::boolean:
      return jsc_value_new_boolean(context, value.get<bool>());
    case Value::value_t::number_integer:
      return jsc_value_new_number(context, static_cast<double>(value.get<std::int64_t>()));
    case Value::value_t::number_unsigned:
      return jsc_value_new_number(context, static_cast<double>(value.get<std::uint64_t>()));
    case Value::value_t::number_float:
      return jsc_value_new_number(context, value.get<double>());
    case Value::value_t::string:
      return jsc_value_new_string(context, value.get_ref<const std::string&>().c_str());
    case Value::value_t::binary: {
      const auto& bytes = value.get_binary();
      JSCValue* array = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, bytes.size());
      gsize length = 0;
      auto* data = static_cast<std::uint8_t*>(jsc_value_typed_array_get_data(array, &length));
      if (data) std::copy(bytes.begin(), bytes.end(), data);
      return array;
    }
    case Value::value_t::array: {
      JSCValue* array = jsc_value_new_array(context, G_TYPE_NONE);
      guint index = 0;
      for (const auto& element : value) {
        JSCValue* item = jscValueFromValue(context, element);
        jsc_value_object_set_property_at_index(array, index++, item);
        g_object_unref(item);
      }
      return array;
    }
    case Value::value_t::object: {
      JSCValue* object = jsc_value_new_object(context, nullptr, nullptr);
      for (const auto& [key, element] : value.items()) {
        JSCValue* item = jscValueFromValue(context, element);
        jsc_value_object_set_property(object, key.c_str(), item);
        g_object_unref(item);
      }
      return object;
    }
  }
  return jsc_value_new_null(context);
}

}  // namespace lumora::webkit
