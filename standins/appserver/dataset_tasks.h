#pragma once
// "DATASETFETCH"/"fetch" and get_metadata over the configured data sets.
//
// fetch: the fields named by "fields" ("emptyArray": all) of the rows whose
// fields equal every given parameter and index value that names a field (other
// names are ignored); at most "maxRows" rows when it is positive ("finished" is
// then "0" when rows were left out); the header values named by "headFields"
// ("emptyArray": all); the deleted keys only for a client whose "dataVersion" is
// positive and older than the data set's.

#include <map>
#include <string>

#include "standins/appserver/dataset.h"
#include "standins/appserver/task_handler.h"

namespace olm::appserver {

class TDataSetTasks : public ITaskHandler {
 public:
  explicit TDataSetTasks(const std::map<std::string, TDataSet>& sets) : FSets(sets) {}
  TXMLNode Run(const TXMLNode& task, const TTaskCall& call) override;
  bool NeedsSession(const std::string&) const override { return true; }

  // The get_metadata answer: root "METADATA" with "fields", "header" and "params",
  // one child per field with "type", "name", "len" and "scale".
  std::string Metadata(const std::string& providerName) const;

 private:
  const TDataSet& Find(const std::string& providerName) const;
  TXMLNode Fetch(const TXMLNode& task) const;

  const std::map<std::string, TDataSet>& FSets;
};

}  // namespace olm::appserver
