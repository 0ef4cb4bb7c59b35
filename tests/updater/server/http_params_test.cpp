/*
 * Checks how parameter lists become URL-encoded form text. Values are stored by name in a list
 * that treats names without regard to case, and encoding walks that list in order, turning each
 * value into text first. Character escaping and date formatting are also tested directly with
 * tables of input and expected output, since the joined text depends on both.
 */
#include "updater/server/http/http_params.h"

#include <gtest/gtest.h>

#include "platform/exception.h"

namespace olm {
namespace {

struct TEncodeCase {
  const char* Text;
  const char* Encoded;
};

TEST(HttpParams, EncodeFormValueEscapesOnlyAsciiPunctuation) {
  const TEncodeCase cases[] = {
      {"", ""},
      {"abcXYZ019", "abcXYZ019"},
      {"a b", "a%20b"},
      {"!\"#$%&'()*+,-./", "%21%22%23%24%25%26%27%28%29%2A%2B%2C%2D%2E%2F"},
      {":;<=>?@", "%3A%3B%3C%3D%3E%3F%40"},
      {"[\\]^_`", "%5B%5C%5D%5E%5F%60"},
      {"{|}~", "%7B%7C%7D%7E"},
      {"ä", "\xC3\xA4"},  // above 126: the raw UTF-8 bytes
      {"Отчёт №1", "Отчёт%20№1"},
      {"tab\tcr\rlf\ndel\x7F", "tab\tcr\rlf\ndel\x7F"},  // control characters stay
      {"<task a=\"1\"/>", "%3Ctask%20a%3D%221%22%2F%3E"},
  };
  for (const TEncodeCase& c : cases) EXPECT_EQ(EncodeFormValue(c.Text), c.Encoded) << c.Text;
}

// Null and empty text differ: null writes the bare name, empty text writes the name and "=".
// Escaping depends on the value: -42 becomes "%2D42", yet the date keeps its "-" and ":" as they
// are.
TEST(HttpParams, EncodeFormParamsJoinsEntriesInListOrder) {
  TfxHttpParams params;
  params.SetValue("method", "job_process");
  params.SetValue("sessionid", int64_t{-42});
  params.SetValue("task", "<a b='1'/>");
  params.SetValue("empty", "");
  params.SetValue("nothing", TVariant::Null());
  params.SetValue("when", EncodeDateTime({2024, 3, 5, 14, 7, 9, 45}));
  params.SetValue("flag", true);
  EXPECT_EQ(params.EncodeFormParams(),
            "method=job%5Fprocess&sessionid=%2D42&task=%3Ca%20b%3D%271%27%2F%3E&empty="
            "&nothing&when=2024-03-05T14:07:09.045&flag=True");
  EXPECT_EQ(TfxHttpParams().EncodeFormParams(), "");
}

TEST(HttpParams, NamesAreUniqueWithoutRegardToCase) {
  TfxHttpParams params;
  params.SetValue("task", "a");
  params.SetValue("Имя", 1);
  params.SetValue("TASK", "b");  // replaces in place, the first spelling stays
  params.SetValue("имя", 2);
  ASSERT_EQ(params.Count(), 2u);
  EXPECT_EQ(params.Item(0).Name, "task");
  EXPECT_EQ(params.Item(0).Value, TVariant("b"));
  EXPECT_EQ(params.Item(1).Name, "Имя");
  EXPECT_EQ(params.Item(1).Value, TVariant(2));

  // Merging follows the same name rule: "Task" overwrites the value at position 0 under its old
  // spelling, and the new "job_id" goes to the end.
  TfxHttpParams other;
  other.SetValue("job_id", 7);
  other.SetValue("Task", "c");
  params.Add(other);
  EXPECT_EQ(params.EncodeFormParams(), "task=c&Имя=2&job_id=7");

  params.Clear();
  EXPECT_EQ(params.Count(), 0u);
  EXPECT_THROW(params.Item(0), EConvertError);
}

struct TDateTimeCase {
  TDateTime Value;
  const char* Text;
};

// Day 0 is 1899-12-30, so a value on that day has no date part and 1899-12-31 is the first date
// written. Midnight drops the time part.
TEST(HttpParams, DateTimeToParamTextWritesThePartsThatArePresent) {
  const TDateTimeCase cases[] = {
      {EncodeDateTime({2024, 3, 5, 0, 0, 0, 0}), "2024-03-05"},
      {EncodeDateTime({2024, 3, 5, 14, 7, 9, 45}), "2024-03-05T14:07:09.045"},
      {EncodeDateTime({2000, 1, 1, 23, 59, 59, 999}), "2000-01-01T23:59:59.999"},
      {EncodeDateTime({1899, 12, 31, 0, 0, 0, 0}), "1899-12-31"},
      {TDateTime(0.5), "12:00:00.000"},  // a pure time
      {EncodeDateTime({1899, 12, 30, 0, 0, 1, 5}), "00:00:01.005"},
      {TDateTime(0), ""},
      {TDateTime(-1.25), ""},  // before the epoch neither part is positive
  };
  for (const TDateTimeCase& c : cases)
    EXPECT_EQ(DateTimeToParamText(c.Value), c.Text) << c.Value.Value;
}

}  // namespace
}  // namespace olm
