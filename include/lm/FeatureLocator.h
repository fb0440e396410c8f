// Finds a feature by name and forwards data requests to it. One instance per process,
// FeatureLocator::mInstance; the core registers its feature list once at start-up, before any
// feature thread runs, and features reach each other through Feature::mFeatureLocator from then
// on. Lookups take no lock: the list is not changed after registration. Features are not owned.
#pragma once

#include <lm/Export.h>
#include <lm/FeatureData.h>

#include <string>
#include <vector>

class Feature;

class LM_EXPORT FeatureLocator {
  public:
    void registerFeatureList(std::vector<Feature*> features);

    // The first registered feature whose name equals `name` exactly, or null.
    Feature* lookup(std::string& name);

    // The named feature's operation of the same shape; -1 when no feature has the name.
    int getData(std::string& name, int id, char** out);
    int getData(std::string& name, std::string& key, featureData& data, int arg);
    int getData(std::string& name, std::string& key, featureData& data, int arg, int arg2);
    int setData(std::string& name, std::string& key, std::vector<int> values);
    int setData(std::string& name, int id, std::vector<int>& values);

    static FeatureLocator mInstance;

  private:
    std::vector<Feature*> mFeatures;
};
