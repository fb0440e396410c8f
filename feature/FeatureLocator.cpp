/*
 * Finds a feature by name in the registered list and forwards data calls to it. An unknown name
 * gives -1, which a feature may also return itself, so the two cases look the same to the caller.
 */
#include <lm/Feature.h>
#include <lm/FeatureLocator.h>

#include <utility>

FeatureLocator FeatureLocator::mInstance;

void FeatureLocator::registerFeatureList(std::vector<Feature*> features) {
    mFeatures = std::move(features);
}

// Null entries are skipped, and of two features with the same name the first in the list is found.
Feature* FeatureLocator::lookup(std::string& name) {
    for (Feature* feature : mFeatures) {
        if (feature != nullptr && feature->mName == name) {
            return feature;
        }
    }
    return nullptr;
}

int FeatureLocator::getData(std::string& name, int id, char** out) {
    Feature* feature = lookup(name);
    return feature != nullptr ? feature->getData(id, out) : -1;
}

int FeatureLocator::getData(std::string& name, std::string& key, featureData& data, int arg) {
    Feature* feature = lookup(name);
    // For an unknown name data stays untouched.
    return feature != nullptr ? feature->getData(key, data, arg) : -1;
}

int FeatureLocator::getData(std::string& name, std::string& key, featureData& data, int arg,
                            int arg2) {
    Feature* feature = lookup(name);
    return feature != nullptr ? feature->getData(key, data, arg, arg2) : -1;
}

int FeatureLocator::setData(std::string& name, std::string& key, std::vector<int> values) {
    Feature* feature = lookup(name);
    return feature != nullptr ? feature->setData(key, std::move(values)) : -1;
}

int FeatureLocator::setData(std::string& name, int id, std::vector<int>& values) {
    Feature* feature = lookup(name);
    // Passed by reference, so the feature can change the caller's values.
    return feature != nullptr ? feature->setData(id, values) : -1;
}
