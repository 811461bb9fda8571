#pragma once
// Process-wide registry of creators by product type and object name. A product type is keyed by
// the run-time type name of its factory type (orb::CFactory<T> for creators without arguments,
// orb::CFactory1<T, A> for creators with one argument), so registrations and lookups of one type
// always meet and each type has its own names. Static registration records fill it at library load
// and erase their names at unload.
#include <map>
#include <mutex>
#include <string>
#include <typeinfo>

namespace orb {

template <class Product> struct CFactory { using Creator = Product* (*)(); };

template <class Product, class Arg> struct CFactory1 { using Creator = Product* (*)(Arg); };

} // namespace orb

class ObjectFactoryRegistry {
public:
    using ErasedCreator = void (*)();

    // [any thread] The registry, created on first use.
    static ObjectFactoryRegistry& instance();

    // [main thread] Stores name -> creator for the product type; a later registration of the same
    // name replaces the creator.
    void add(const std::string& type, const std::string& name, ErasedCreator creator);
    // [main thread] Erases the name from the product type's map.
    void remove(const std::string& type, const std::string& name);
    // [main thread] The creator (exact, case-sensitive name), or null.
    ErasedCreator find(const std::string& type, const std::string& name) const;

    template <class Factory> static std::string typeKey() { return typeid(Factory).name(); }

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::map<std::string, ErasedCreator>> types_;
};

// A static registration record: registers at construction, erases the name at destruction.
template <class Factory> class FactoryRegistration {
public:
    FactoryRegistration(const char* name, typename Factory::Creator creator) : name_(name) {
        ObjectFactoryRegistry::instance().add(
            ObjectFactoryRegistry::typeKey<Factory>(), name_,
            reinterpret_cast<ObjectFactoryRegistry::ErasedCreator>(creator));
    }
    ~FactoryRegistration() {
        ObjectFactoryRegistry::instance().remove(ObjectFactoryRegistry::typeKey<Factory>(), name_);
    }
    FactoryRegistration(const FactoryRegistration&) = delete;
    FactoryRegistration& operator=(const FactoryRegistration&) = delete;

private:
    std::string name_;
};

// [main thread] The creator registered under name for the factory type, or null.
template <class Factory> typename Factory::Creator findFactory(const std::string& name) {
    return reinterpret_cast<typename Factory::Creator>(
        ObjectFactoryRegistry::instance().find(ObjectFactoryRegistry::typeKey<Factory>(), name));
}
