/*
 * Draws the small pictures shown beside the configuration dialog's rows. config_picture makes a 32
 * x 32 bitmap, clears it to white through a memory DC, lets draw paint the chosen shape with fixed
 * pens and brushes, and then masks out pure white so the window's background shows through. Any
 * white fill that draw uses ends up see-through as well.
 */
#include "app/config_pictures.h"

#include <wx/dcmemory.h>

namespace {

// Side of each square bitmap in pixels; every coordinate used in draw lies inside 0..31.
constexpr int kSize = 32;

void draw(wxDC& dc, ConfigPicture which) {
    dc.SetPen(wxPen(wxColour(40, 40, 40), 2));
    switch (which) {
    case PICTURE_INTERNAL_MEMORY: // a chip with its pins
        dc.SetBrush(wxBrush(wxColour(60, 60, 70)));
        dc.DrawRectangle(8, 8, 16, 16);
        // Pins at 10, 14, 18 and 22 on each of the four sides of the 16-pixel body.
        for (int pin = 10; pin <= 22; pin += 4) {
            dc.DrawLine(pin, 3, pin, 8);
            dc.DrawLine(pin, 24, pin, 29);
            dc.DrawLine(3, pin, 8, pin);
            dc.DrawLine(24, pin, 29, pin);
        }
        break;
    case PICTURE_CARD: { // a memory card with a cut corner
        dc.SetBrush(wxBrush(wxColour(40, 90, 170)));
        // Five points: the top-right corner is cut off between (20,3) and (26,9).
        const wxPoint outline[] = {{8, 3}, {20, 3}, {26, 9}, {26, 29}, {8, 29}};
        dc.DrawPolygon(5, outline);
        dc.SetBrush(wxBrush(wxColour(230, 200, 60)));
        dc.DrawRectangle(11, 6, 3, 6);
        dc.DrawRectangle(16, 6, 3, 6);
        break;
    }
    case PICTURE_COUNTER: // a tally
        dc.SetPen(wxPen(wxColour(30, 110, 60), 3));
        // Four strokes at x = 7, 12, 17 and 22, then one diagonal across them.
        for (int x = 7; x <= 22; x += 5) {
            dc.DrawLine(x, 6, x, 26);
        }
        dc.DrawLine(4, 22, 27, 9);
        break;
    case PICTURE_BEEP: // a speaker and its sound
        dc.SetBrush(wxBrush(wxColour(80, 80, 80)));
        {
            const wxPoint speaker[] = {{4, 12}, {10, 12}, {17, 5}, {17, 27}, {10, 20}, {4, 20}};
            dc.DrawPolygon(6, speaker);
        }
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        // Two arcs around (17,16) with growing radii form the sound; the transparent brush keeps
        // only their outlines.
        dc.DrawArc(21, 22, 21, 10, 17, 16);
        dc.DrawArc(25, 26, 25, 6, 17, 16);
        break;
    case PICTURE_RESOLUTION: // a fine grid
        dc.SetPen(wxPen(wxColour(120, 60, 150), 1));
        // Seven lines each way, at 4, 8, ..., 28.
        for (int line = 4; line <= 28; line += 4) {
            dc.DrawLine(line, 4, line, 29);
            dc.DrawLine(4, line, 29, line);
        }
        break;
    case PICTURE_LOW_LIGHT: // a crescent moon
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(wxColour(230, 190, 40)));
        dc.DrawCircle(16, 16, 12);
        // The white disc covers part of the yellow one; since white is masked out, that part
        // becomes transparent and leaves a crescent.
        dc.SetBrush(*wxWHITE_BRUSH);
        dc.DrawCircle(22, 11, 10);
        break;
    case PICTURE_SHUTOFF: // a clock
        dc.SetBrush(*wxWHITE_BRUSH);
        dc.DrawCircle(16, 16, 13);
        dc.DrawLine(16, 16, 16, 7);
        dc.DrawLine(16, 16, 23, 19);
        break;
    case PICTURE_BATTERY: // a battery, mostly full
        dc.SetBrush(*wxWHITE_BRUSH);
        dc.DrawRectangle(3, 9, 24, 14);
        dc.DrawRectangle(27, 13, 3, 6);
        dc.SetBrush(wxBrush(wxColour(60, 170, 70)));
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.DrawRectangle(5, 11, 16, 10);
        break;
    case PICTURE_VERSION: // a label tag
        dc.SetBrush(wxBrush(wxColour(200, 120, 50)));
        {
            const wxPoint tag[] = {{4, 10}, {20, 10}, {28, 16}, {20, 22}, {4, 22}};
            dc.DrawPolygon(5, tag);
        }
        break;
    }
}

} // namespace

wxBitmap config_picture(ConfigPicture which) {
    wxBitmap picture(kSize, kSize);
    {
        // The inner scope ends the memory DC before the mask is built, so the bitmap is no longer
        // selected into it.
        wxMemoryDC dc(picture);
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
        draw(dc, which);
    }
    // Every pure-white pixel becomes transparent, including the white clock face and battery body.
    picture.SetMask(new wxMask(picture, *wxWHITE));
    return picture;
}
