import QtQuick 2.15

// A clickable rectangle
Rectangle {
    id: root
    width: 200; height: 100
    color: "steelblue"
    property int clicks: 0
    opacity: 0.5
    MouseArea {
        anchors.fill: parent
        onClicked: { root.clicks += 1; console.log("clicks", root.clicks) }
    }
}
