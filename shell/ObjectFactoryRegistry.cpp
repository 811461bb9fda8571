/*
 * Keeps a mutex-guarded map from product type to name to creator, which registration records edit
 * and lookups read.
 */
#include "shell/ObjectFactoryRegistry.h"

ObjectFactoryRegistry& ObjectFactoryRegistry::instance() {
    // Built on the first call, so static registration records can use it whatever order they are
    // initialised in.
    static ObjectFactoryRegistry registry;
    return registry;
}

void ObjectFactoryRegistry::add(const std::string& type, const std::string& name, ErasedCreator creator) {
    std::lock_guard<std::mutex> lock(mutex_);
    types_[type][name] = creator;
}

void ObjectFactoryRegistry::remove(const std::string& type, const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An unknown type or name is ignored, and an emptied type keeps its entry.
    auto it = types_.find(type);
    if (it != types_.end())
        it->second.erase(name);
}

ObjectFactoryRegistry::ErasedCreator ObjectFactoryRegistry::find(const std::string& type,
                                                                 const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = types_.find(type);
    if (it == types_.end())
        return nullptr;
    auto n = it->second.find(name);
    return n == it->second.end() ? nullptr : n->second;
}
