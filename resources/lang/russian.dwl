<?xml version="1.0" encoding="UTF-8"?>
<!-- Russian captions and hints of the browser windows. Forms and their
     components go by object name; "Caption" is a window's title, a tab's
     text or a control's text, "Hint" its tool tip; "Items" of a combo box is
     comma text; a report list's "Columns" has one "column" per column. -->
<dwlanguage>
  <language>Русский</language>
  <forms>
    <SearchFrm>
      <Caption>Поиск</Caption>
      <component name="btnSearch"><Hint>Поиск</Hint></component>
      <component name="btnModify"><Hint>Изменение</Hint></component>
      <component name="PathBtn"><Caption>&amp;Обзор...</Caption></component>
      <component name="StartBtn"><Caption>&amp;Начать</Caption></component>
      <component name="ClearAllBtn"><Caption>&amp;Очистить всё</Caption></component>
      <component name="SearchSheet"><Caption>&amp;Поиск</Caption></component>
      <component name="CustomSheet"><Caption>&amp;Фильтр</Caption></component>
      <component name="OptionsSheet"><Caption>П&amp;араметры</Caption></component>
      <component name="RegExSheet"><Caption>&amp;Регулярные выражения</Caption></component>
      <component name="edAttrBtn"><Caption>Изменить...</Caption></component>
      <component name="cbSearchLevel">
        <Items>"Только эта запись","Следующий уровень","Всё поддерево"</Items>
      </component>
      <component name="cbDerefAliases">
        <Items>Никогда,"При поиске","При нахождении",Всегда</Items>
      </component>
      <component name="cbxReGreedy"><Caption>Жадный режим</Caption></component>
      <component name="cbxReCase"><Caption>С учётом регистра</Caption></component>
      <component name="cbxReMultiline"><Caption>Многострочное сравнение</Caption></component>
    </SearchFrm>
    <ChooseQueryDlg>
      <Caption>Выбор запроса</Caption>
      <component name="ListView">
        <Columns>
          <columns>
            <column><Caption>Имя</Caption></column>
            <column><Caption>Фильтр</Caption></column>
          </columns>
        </Columns>
      </component>
      <component name="OKBtn"><Caption>&amp;OK</Caption></component>
      <component name="CancelBtn"><Caption>Отмена</Caption></component>
    </ChooseQueryDlg>
    <EditEntryFrm>
      <component name="OcSheet"><Caption>&amp;Правка</Caption></component>
      <component name="TemplateSheet"><Caption>&amp;Шаблоны</Caption></component>
    </EditEntryFrm>
    <SchemaDlg>
      <Caption>Схема</Caption>
      <component name="WholeWordsCbx"><Caption>Только целые слова</Caption></component>
    </SchemaDlg>
  </forms>
  <strings>
    <s0>Строка\tс табуляцией</s0>
  </strings>
</dwlanguage>
