// The main window's bar tells what happens: each phase with its counts, the end in one line and the
// whole report in its tooltip, nothing of an earlier run; and a close during a fill asks first.
#include "tests/app/AppFixture.h"

#include <QImage>
#include <QStyle>
#include <QStyleFactory>

#include <atomic>
#include <cstdio>
#include <thread>

using namespace apptest;
using namespace std::chrono_literals;

namespace {

std::string MiBText(std::int64_t Bytes) {
  return Format("%.1f MiB", static_cast<double>(Bytes) / 1048576.0);
}

class WindowBarTest : public AppTest {
protected:
  // Sources of distinct sizes, old files of the extension on the target.
  void MakeWorld(int Sources, int Old) {
    for (int I = 0; I < Sources; ++I)
      WriteFile(Source / Format("s%02d.mp3", I), std::string(100000 + static_cast<std::size_t>(I), 'a'));
    for (int I = 0; I < Old; ++I)
      WriteFile(Target / Format("old%d.mp3", I), "old");
    WriteSettings("Directory=" + Source.string() + "\nLetter=F\nSize=1\nExt0=mp3\n");
  }
};

} // namespace

TEST_F(WindowBarTest, EachPhaseIsToldOnTheBarAndTheTotalsAfter) {
  MakeWorld(12, 3);
  struct TSeen {
    TFillPhase Phase;
    std::string Text;
  };
  std::vector<TSeen> Seen;
  Form->SetWorkerSetup([&](TTrovamelThread& W) {
    const TFillPhaseEvent Shown = W.OnPhase();
    ASSERT_TRUE(Shown) << "the window does not follow the phases";
    // What the bar reads once the window has shown each phase.
    W.SetOnPhase([&, Shown](TObject* Sender, const TFillPhase& Phase) {
      Shown(Sender, Phase);
      Seen.push_back({Phase, Form->ProgressBar1->Text()});
    });
    // More than the worker lets pass between two tells: each copy's landing may be told.
    W.SetBeforeCopy([](const std::string&) { std::this_thread::sleep_for(150ms); });
  });
  RunOnce();
  EXPECT_TRUE(TakeBoxes().empty());

  ASSERT_FALSE(Seen.empty());
  int LastSearched = -1, Clearings = 0, LastCopied = -1;
  TPhaseKind Was = TPhaseKind::Searching;
  for (const TSeen& S : Seen) {
    SCOPED_TRACE(S.Text);
    EXPECT_GE(static_cast<int>(S.Phase.Kind), static_cast<int>(Was)) << "the phases came out of order";
    Was = S.Phase.Kind;
    switch (S.Phase.Kind) {
    case TPhaseKind::Searching:
      EXPECT_EQ(S.Text, Format("Searching... %d files", S.Phase.Done));
      LastSearched = S.Phase.Done;
      break;
    case TPhaseKind::ReadingTags:
      ADD_FAILURE() << "no setting of this run reads tags";
      break;
    case TPhaseKind::Clearing:
      EXPECT_EQ(S.Text, Format("Clearing %d of 3", S.Phase.Done));
      ++Clearings;
      break;
    case TPhaseKind::Copying: {
      if (S.Phase.Done == 0) {
        EXPECT_EQ(S.Text, "Copying...");
      } else {
        // "Copying 3 of ~10", then " - 1.2 MiB/s - 0:07 left" once a second has passed.
        int Done = -1, Likely = -1, Used = 0, Rest = 0, Minutes = -1, Seconds = -1;
        double Speed = -1;
        std::sscanf(S.Text.c_str(), "Copying %d of ~%d%n", &Done, &Likely, &Used);
        ASSERT_GT(Used, 0);
        if (Used < static_cast<int>(S.Text.size()))
          std::sscanf(S.Text.c_str() + Used, " - %lf MiB/s - %d:%2d left%n", &Speed, &Minutes, &Seconds,
                      &Rest);
        EXPECT_EQ(Used + Rest, static_cast<int>(S.Text.size()));
        EXPECT_EQ(Done, S.Phase.Done);
        EXPECT_LE(Likely, 12) << "more copies foreseen than candidates";
      }
      EXPECT_GE(S.Phase.Done, LastCopied);
      LastCopied = S.Phase.Done;
      break;
    }
    }
  }
  EXPECT_EQ(LastSearched, 12) << "the search's whole count was not shown";
  EXPECT_GT(Clearings, 0) << "the clearing was not shown";
  EXPECT_GT(LastCopied, 0) << "no landing was shown";

  // After: the terminal's totals on the bar, the summary in the caption, the whole in the tooltip.
  const int Files = Form->Worker()->CopiedFiles();
  const std::string Bytes = MiBText(Form->Worker()->BytesOnTarget());
  EXPECT_EQ(Form->ProgressBar1->Text(), Format("%d files, ", Files) + Bytes + "; 3 old files deleted");
  EXPECT_EQ(Form->Caption(), Format("Trovamel - %d files, ", Files) + Bytes);
  EXPECT_NE(Form->ProgressBar1->Hint().find("Deleted: 3 old files"), std::string::npos)
      << Form->ProgressBar1->Hint();
  EXPECT_EQ(Bar()->toolTip().isEmpty(), false);
  // The bar's position is the run's, the text only added.
  EXPECT_EQ(Bar()->value(), 100);
}

TEST_F(WindowBarTest, ANewRunClearsTheLastOnesTextsAndAFailureSaysSo) {
  MakeWorld(2, 0);
  RunOnce();
  const std::string Summary = Form->ProgressBar1->Text();
  ASSERT_EQ(Summary.rfind("2 files, ", 0), 0u) << Summary;

  // The next run finds nothing to copy: refused.
  fs::remove_all(Source);
  fs::create_directories(Source);
  std::string CaptionAtStart, BarAtStart;
  Form->SetWorkerSetup([&](TTrovamelThread& W) {
    W.SetBeforeFill([&] {
      Synchronize([&] {
        CaptionAtStart = Form->Caption();
        BarAtStart = Form->ProgressBar1->Text();
      });
    });
  });
  RunOnce();
  EXPECT_EQ(CaptionAtStart, "Trovamel");
  EXPECT_EQ(BarAtStart, "Searching... 0 files");
  const std::string Refusal =
      "Nothing to copy: no file with these extensions was found in the source folders.";
  EXPECT_EQ(Form->ProgressBar1->Text(), "Failed: " + Refusal);
  EXPECT_EQ(Form->Caption(), "Trovamel - Failed: " + Refusal);
  EXPECT_EQ(Form->ProgressBar1->Hint().find(Summary), std::string::npos) << Form->ProgressBar1->Hint();
  auto Boxes = TakeBoxes();
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, Refusal);
}

TEST_F(WindowBarTest, TheFocusStartsOnGo) {
  EXPECT_EQ(Form->Widget()->focusWidget(), Button("Button1"));
}

// No to the question: the run goes on, while the question is open too, and ends as it would have.
TEST_F(WindowBarTest, NoToTheCloseQuestionLetsTheFillGoOn) {
  MakeWorld(12, 0);
  std::atomic<int> Tries{0};
  Form->SetWorkerSetup([&](TTrovamelThread& W) {
    W.SetBeforeCopy([&](const std::string&) {
      ++Tries;
      std::this_thread::sleep_for(20ms);
    });
  });
  int Asked = 0, TriesWhenAsked = 0, TriesWhenAnswered = 0;
  SetDialogHandler([&](const TDialogRequest& R) {
    EXPECT_EQ(R.Text, "A fill is running. Stop it and close?");
    EXPECT_EQ(R.Caption, "Trovamel");
    EXPECT_EQ(R.Flags & 0xF, static_cast<unsigned>(MB_YESNO));
    ++Asked;
    TriesWhenAsked = Tries;
    // As a box's own loop does: the worker's calls to this thread go on being served.
    PumpUntil([&] { return Tries >= TriesWhenAsked + 3 || Button("Button1")->isEnabled(); }, 30s);
    TriesWhenAnswered = Tries;
    return IDNO;
  });
  Button("Button1")->click();
  ASSERT_TRUE(PumpUntil([&] { return Tries >= 2; }));
  Form->Close();
  EXPECT_EQ(Asked, 1);
  EXPECT_TRUE(Form->Visible());
  EXPECT_GT(TriesWhenAnswered, TriesWhenAsked) << "the fill waited on the question";
  ASSERT_TRUE(PumpUntil([this] { return Button("Button1")->isEnabled(); }));
  EXPECT_TRUE(Form->Visible());
  EXPECT_TRUE(Form->Worker()->Report().FillEnded()) << "the fill did not run to its end";
  EXPECT_EQ(Form->ProgressBar1->Text().rfind(Format("%d files, ", Form->Worker()->CopiedFiles()), 0), 0u);
  // A close once the run is over asks nothing.
  Form->Close();
  EXPECT_FALSE(Form->Visible());
  EXPECT_EQ(Asked, 1);
}

// A quit signal closes as the close button does, without the question.
TEST_F(WindowBarTest, AQuitStopsWithoutAsking) {
  MakeWorld(12, 0);
  std::atomic<int> Tries{0};
  Form->SetWorkerSetup([&](TTrovamelThread& W) {
    W.SetBeforeCopy([&](const std::string&) {
      ++Tries;
      std::this_thread::sleep_for(20ms);
    });
  });
  Button("Button1")->click();
  ASSERT_TRUE(PumpUntil([&] { return Tries >= 3; }));
  Form->Quit();
  ASSERT_TRUE(PumpUntil([this] { return !Form->Visible(); })) << "the window did not close";
  EXPECT_TRUE(TakeBoxes().empty());
  EXPECT_EQ(Form->Worker()->Report().End, TFillEnd::Stopped);
  EXPECT_EQ(Form->ProgressBar1->Text(), Format("Stopped: %d files, ", Form->Worker()->CopiedFiles()) +
                                            MiBText(Form->Worker()->BytesOnTarget()) + " had landed.");
}

namespace {

// The bar as a style paints it, with Text and without.
struct TGrabs {
  QImage WithText, Empty;
};

int Luma(QRgb P) {
  return (qRed(P) * 299 + qGreen(P) * 587 + qBlue(P) * 114) / 1000;
}

} // namespace

// Both styles Qt ships draw the text over the bar, legible over the chunks and over the groove, and
// the groove keeps the bar's width.
TEST_F(WindowBarTest, TheTextIsLegibleInBothStyles) {
  const std::string Text = "Copying 34 of ~210 - 12.3 MiB/s - 1:02 left";
  for (const char* Name : {"Fusion", "Windows"}) {
    SCOPED_TRACE(Name);
    const std::unique_ptr<QStyle> Style(QStyleFactory::create(QString::fromLatin1(Name)));
    ASSERT_NE(Style, nullptr);
    Bar()->setStyle(Style.get());
    Form->ProgressBar1->SetPosition(40);
    TGrabs G;
    Form->ProgressBar1->SetText(Text);
    G.WithText = Bar()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    Form->ProgressBar1->SetText("");
    G.Empty = Bar()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    Bar()->setStyle(nullptr);
    if (const char* Where = std::getenv("TROVAMEL_BAR_GRABS"))
      G.WithText.save(QString::fromStdString(std::string(Where) + "/bar-" + Name + ".png"));
    ASSERT_EQ(G.WithText.size(), G.Empty.size());
    EXPECT_EQ(Form->ProgressBar1->Text(), "");

    // Where the text changed the bar, and how strongly, left and right of the chunks' end.
    const int Split = G.Empty.width() * 40 / 100;
    QRect Changed;
    int StrongestOverChunks = 0, StrongestOverGroove = 0;
    for (int Y = 0; Y < G.Empty.height(); ++Y)
      for (int X = 0; X < G.Empty.width(); ++X) {
        const int Diff = std::abs(Luma(G.WithText.pixel(X, Y)) - Luma(G.Empty.pixel(X, Y)));
        if (Diff == 0) continue;
        Changed |= QRect(X, Y, 1, 1);
        (X < Split ? StrongestOverChunks : StrongestOverGroove) =
            std::max(X < Split ? StrongestOverChunks : StrongestOverGroove, Diff);
      }
    ASSERT_FALSE(Changed.isEmpty()) << "no text was drawn";
    // A line of some 40 characters, centred: across the chunks' end, inside the bar.
    EXPECT_GT(Changed.width(), G.Empty.width() / 2) << "the text is cut short or missing";
    EXPECT_LT(Changed.left(), Split);
    EXPECT_GT(Changed.right(), Split);
    EXPECT_LT(std::abs(Changed.center().x() - G.Empty.width() / 2), 12) << "the text is not centred";
    EXPECT_GE(StrongestOverChunks, 100) << "the text is faint over the chunks";
    EXPECT_GE(StrongestOverGroove, 100) << "the text is faint over the groove";
  }
}

// A text wider than the bar is cut with an ellipsis rather than narrowing anything.
TEST_F(WindowBarTest, ATextTooWideForTheBarIsCut) {
  const std::string Long(200, 'x');
  Form->ProgressBar1->SetText(Long);
  EXPECT_EQ(Form->ProgressBar1->Text(), Long);
  const QString Shown = Bar()->text();
  EXPECT_LT(Shown.size(), 200);
  EXPECT_TRUE(Shown.endsWith(QChar(0x2026))) << Shown.toStdString();
  EXPECT_TRUE(Bar()->isTextVisible());
  Form->ProgressBar1->SetText("");
  EXPECT_FALSE(Bar()->isTextVisible());
}
