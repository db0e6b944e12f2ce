// DeviceInterfacePanel: building the face controls from the artwork and laying them out.
#include "kit/DeviceInterfacePanel.h"
#include "kit/FaceArtwork.h"
#include "kit/Theme.h"
#include <cmath>
#include <wx/panel.h>

namespace VWX {

namespace {
// Builds the device face as child controls in nested sizers, then keeps their colours, the screen
// size and the volume icon in step with what the owner sets. Create must succeed first, because
// ApplyTheme, SetScreenSize and SetVolume use the controls it makes without checking the pointers.
// Colours come from the DeviceAppearance given to Create; only its address is kept, so the record
// must stay alive, and a change to it shows after the next ApplyTheme.
DeviceButton* MakeButton(wxWindow* parent, const wxString& label, int options, int mask, const char* normal,
                         const char* lit, const char* altNormal = nullptr, const char* altLit = nullptr)
{
    DeviceButton* b = new DeviceButton(parent, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, options);
    b->SetMask(mask);
    b->SetPictures(FaceArtwork(normal, parent), FaceArtwork(lit, parent));
    if (altNormal)
        b->SetAlternatePictures(FaceArtwork(altNormal, parent), FaceArtwork(altLit, parent));
    b->SetMinSize(LogicalBitmapSize(FaceArtwork(normal, parent)));
    return b;
}

// A row of the side column: stretch, item, stretch, 9-pixel spacer.
void AddCentred(wxFlexGridSizer* grid, wxWindow* item, int flags = 0, int border = 0)
{
    // These four cells fill exactly one row of the four-column side grid; one more or fewer would
    // shift every later row.
    grid->AddStretchSpacer();
    grid->Add(item, 0, wxALIGN_CENTER | flags, border);
    grid->AddStretchSpacer();
    grid->AddSpacer(9);
}
}

DeviceButton* DeviceInterfacePanel::DeviceButtonAt(int i) const
{
    DeviceButton* all[7] = {menuButton, bButton, aButton, upButton, leftButton, rightButton, downButton};
    return i >= 0 && i < 7 ? all[i] : nullptr;
}

// Each side is scaled and rounded, then gains 9 pixels at both ends: 400 by 240 at zoom 1.5 gives
// 618 by 378.
wxSize DeviceInterfacePanel::ScreenBoxSize(const wxSize& screen, double zoom)
{
    return wxSize(int(std::lround(screen.x * zoom)) + 18, int(std::lround(screen.y * zoom)) + 18);
}

bool DeviceInterfacePanel::Create(wxWindow* parent, const wxSize& size, int options, DeviceAppearance* look)
{
    appearance = look;
    // The window must exist before it can be a parent. On failure no child has been made.
    if (!wxControl::Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE, wxDefaultValidator,
                           "control"))
        return false;
    // Painted by the theme alone, as with the default style when no one
    // erases the background, but without making a drawing context for the
    // erase each time the screen inside is repainted.
    SetBackgroundStyle(wxBG_STYLE_SYSTEM);
    const wxFont faceFont = GetFont().GetBaseFont().Smaller();
    const bool compact = (options & 4) != 0;

    mainGrid = new wxFlexGridSizer(2, 0, 0);
    mainGrid->AddGrowableCol(0);
    mainGrid->Add(new wxPanel(this, wxID_ANY, wxDefaultPosition, wxSize(-1, 9)));
    mainGrid->Add(new wxPanel(this, wxID_ANY, wxDefaultPosition, wxSize(-1, 9)));

    screenBox = new VXLCDBox(this);
    mainGrid->Add(screenBox, 0, wxALIGN_CENTER | wxLEFT | wxRIGHT | wxBOTTOM, 9);

    wxFlexGridSizer* side = new wxFlexGridSizer(4, 0, 0);
    side->AddGrowableCol(0);
    side->AddGrowableCol(2);
    lockButton = MakeButton(this, "Lock", 2, 0, "lock_normal", "lock_lit");
    AddCentred(side, lockButton);
    lockCaption = new wxStaticText(this, wxID_ANY, "LOCK", wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
    lockCaption->SetFont(faceFont);
    AddCentred(side, lockCaption, wxBOTTOM, 6);
    // Each of the seven device buttons has its own mask bit: Left 1, Right 2, Up 4, Down 8, B 16,
    // A 32, Menu 64. Lock and the centre piece pass 0.
    menuButton = MakeButton(this, "Menu", 1, 64, "menu_normal", "menu_lit");
    AddCentred(side, menuButton);
    menuCaption = new wxStaticText(this, wxID_ANY, "MENU", wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
    menuCaption->SetFont(faceFont);
    AddCentred(side, menuCaption, wxBOTTOM, 4);
    volumeSlider = new DeviceSlider(this, wxID_ANY, wxDefaultPosition, wxSize(20, 130));
    volumeSlider->SetMinSize(wxSize(20, 130));
    volumeSlider->SetToolTip("Volume");
    volumeSlider->SetColours(wxColour(0, 0, 0, 75), wxColour(0, 0, 0, 120), *wxWHITE, wxColour(0, 0, 0, 25));
    // The untinted art is kept so that ApplyTheme can tint it afresh instead of tinting an already
    // tinted picture. The icons made here stay in use when look is null, since ApplyTheme then
    // returns at once.
    speakerArt = FaceArtwork("speaker", this);
    mutedArt = FaceArtwork("speaker_muted", this);
    speakerIcon = TintBitmap(speakerArt, wxColour(0, 0, 0, 120));
    mutedIcon = TintBitmap(mutedArt, wxColour(0, 0, 0, 120));
    volumeSlider->SetIcon(speakerIcon);
    AddCentred(side, volumeSlider);
    mainGrid->Add(side, 0, wxTOP, 4);

    wxBoxSizer* controls = new wxBoxSizer(wxHORIZONTAL);
    controls->AddSpacer(8);
    wxFlexGridSizer* pad = new wxFlexGridSizer(3, 0, 0);
    upButton = MakeButton(this, "Up", 1, 4, "up_normal", "up_lit", "up_alt", "up_alt_lit");
    leftButton = MakeButton(this, "Left", 1, 1, "left_normal", "left_lit", "left_alt", "left_alt_lit");
    rightButton = MakeButton(this, "Right", 1, 2, "right_normal", "right_lit", "right_alt", "right_alt_lit");
    downButton = MakeButton(this, "Down", 1, 8, "down_normal", "down_lit", "down_alt", "down_alt_lit");
    // Fills the middle cell of the pad: both states have the same picture, and being disabled it
    // takes no clicks.
    centrePiece = MakeButton(this, "", 1, 0, "centre_normal", "centre_normal", "centre_alt", "centre_alt");
    centrePiece->Enable(false);
    const wxFont padFont = wxFont(wxFontInfo(12));
    for (DeviceButton* b : {upButton, leftButton, rightButton, downButton})
        b->SetKeyLabelFont(padFont);
    // Empty spacers hold the corners of the three-column grid, so the arrows form a cross.
    pad->AddSpacer(0); pad->Add(upButton);    pad->AddSpacer(0);
    pad->Add(leftButton); pad->Add(centrePiece); pad->Add(rightButton);
    pad->AddSpacer(0); pad->Add(downButton);  pad->AddSpacer(0);
    controls->Add(pad);
    controls->AddSpacer(compact ? 25 : 80);

    const bool lettered = (options & 1) != 0;
    wxFlexGridSizer* ab = new wxFlexGridSizer(5, 0, 0);
    bButton = MakeButton(this, "B", 1, 16, lettered ? "b_normal" : "round_normal", lettered ? "b_lit" : "round_lit");
    aButton = MakeButton(this, "A", 1, 32, lettered ? "a_normal" : "round_normal", lettered ? "a_lit" : "round_lit");
    const wxFont abFont = wxFont(wxFontInfo(23));
    bButton->SetKeyLabelFont(abFont);
    aButton->SetKeyLabelFont(abFont);
    bCaption = new wxStaticText(this, wxID_ANY, "B");
    aCaption = new wxStaticText(this, wxID_ANY, "A");
    bCaption->SetFont(faceFont);
    aCaption->SetFont(faceFont);
    ab->Add(bButton);
    ab->Add(bCaption, 0, wxALIGN_BOTTOM);
    ab->AddSpacer(compact ? 11 : 30);
    ab->Add(aButton);
    ab->Add(aCaption, 0, wxALIGN_BOTTOM);
    controls->Add(ab, 0, wxTOP, 26);
    mainGrid->Add(controls, 0, wxALIGN_CENTER_HORIZONTAL | wxBOTTOM, 9);
    mainGrid->Add(new wxPanel(this, wxID_ANY, wxDefaultPosition, wxSize(1, 1)));

    // Has to follow the creation of all the controls above, which it uses unchecked.
    ApplyTheme();
    // The sizer is not attached yet, so this sets only the minimum sizes, which Layout below then
    // works from.
    SetScreenSize(size);
    screenBox->GetImageWindow()->image = wxImage(size.x, size.y);
    SetSizer(mainGrid);
    Layout();
    screenBox->SetFocus();
    return true;
}

// Changing the public zoom member does not alter the layout by itself; call this again afterwards,
// with the same size if need be. The box's minimum includes the frame, while the image window and
// message panel get the area inside it.
void DeviceInterfacePanel::SetScreenSize(const wxSize& size)
{
    screenSize = size;
    const wxSize box = ScreenBoxSize(size, zoom);
    screenBox->SetMinSize(box);
    screenBox->GetImageWindow()->SetMinSize(box - wxSize(18, 18));
    screenBox->GetMessagePanel()->SetMinSize(box - wxSize(18, 18));
    screenBox->Layout();
    // Once the sizer is attached, this also fits the panel to its new minimum size.
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
}

// Does nothing without an appearance, so the controls then keep the colours they already have.
void DeviceInterfacePanel::ApplyTheme()
{
    if (!appearance)
        return;
    const DeviceAppearance& a = *appearance;
    SetBackgroundColour(a.body);
    screenBox->SetBackgroundColour(a.body);
    const wxColour frame = AdjustLightness(a.darkPixel, a.lighting, 0);
    screenBox->boxColour = frame;
    screenBox->GetImageWindow()->SetBackgroundColour(frame);
    lockButton->SetBackgroundColour(a.body);
    menuButton->SetBackgroundColour(a.body);
    for (wxStaticText* t : {lockCaption, menuCaption, aCaption, bCaption}) {
        t->SetForegroundColour(a.shade);
        t->SetBackgroundColour(a.body);
    }
    // With a valid body colour the icons are translucent black; otherwise their tint is derived
    // from the shade.
    const wxColour tint = a.body.IsOk() ? wxColour(0, 0, 0, 120) : StateColour(a.shade, 1);
    speakerIcon = TintBitmap(speakerArt, tint);
    mutedIcon = TintBitmap(mutedArt, tint);
    // The mute state decides the icon here too, or a theme change at volume 0 would bring back the
    // plain speaker.
    volumeSlider->SetIcon(volumeMuted ? mutedIcon : speakerIcon);
    volumeSlider->SetBackgroundColour(a.body);
    volumeSlider->SetForegroundColour(a.shade);
    for (DeviceButton* b : {menuButton, bButton, aButton, upButton, leftButton, rightButton, downButton, centrePiece}) {
        b->SetBackgroundColour(a.body);
        b->SetForegroundColour(a.shade);
        b->SetAlternate(a.dark);
    }
    Refresh();
}

// Maps 0 to 255 onto the slider's 0 to 1, so 51 gives 0.2. During a knob drag the slider ignores
// the new value, but the icon still follows the volume given here, muted at 0 or below.
void DeviceInterfacePanel::SetVolume(int volume)
{
    volumeSlider->SetValue(float(volume) / 255.0f);
    volumeMuted = volume <= 0;
    volumeSlider->SetIcon(volumeMuted ? mutedIcon : speakerIcon);
    volumeSlider->Refresh();
}

} // namespace VWX
