/*
 * Checks a registry that finds creator functions by product type and name. A FactoryRegistration
 * enters its creator when constructed, findFactory returns it or null, and the entry goes when the
 * registration leaves scope, so the nested blocks here set the lifetimes.
 */
#include "shell/ObjectFactoryRegistry.h"

#include <gtest/gtest.h>

namespace {
struct Widget {
    int arg = 0;
};
struct Gadget {};
Widget* makeWidget() {
    return new Widget{1};
}
Widget* makeOtherWidget() {
    return new Widget{2};
}
Gadget* makeGadget(int) {
    return new Gadget;
}
using WidgetFactory = orb::CFactory<Widget>;
using GadgetFactory = orb::CFactory1<Gadget, int>;
} // namespace

TEST(ObjectFactoryRegistry, NamesBelongToTheirProductTypeAndLiveWithTheirRecord) {
    {
        FactoryRegistration<WidgetFactory> widget("Thing", &makeWidget);
        FactoryRegistration<GadgetFactory> gadget("Other", &makeGadget);
        ASSERT_NE(findFactory<WidgetFactory>("Thing"), nullptr);
        // The product belongs to the caller, hence the unique_ptr.
        std::unique_ptr<Widget> w(findFactory<WidgetFactory>("Thing")());
        EXPECT_EQ(w->arg, 1);
        // Each product type has its own names; lookups are exact.
        EXPECT_EQ(findFactory<WidgetFactory>("Other"), nullptr);
        EXPECT_EQ(findFactory<GadgetFactory>("Thing"), nullptr);
        EXPECT_EQ(findFactory<WidgetFactory>("thing"), nullptr);
        {
            // The same name and type may be registered twice; the arg of 2 shows that
            // makeOtherWidget ran instead of makeWidget.
            FactoryRegistration<WidgetFactory> again("Thing", &makeOtherWidget);
            std::unique_ptr<Widget> w2(findFactory<WidgetFactory>("Thing")());
            EXPECT_EQ(w2->arg, 2); // a later registration replaces the creator
        }
    }
    EXPECT_EQ(findFactory<WidgetFactory>("Thing"), nullptr);
    EXPECT_EQ(findFactory<GadgetFactory>("Other"), nullptr);
}
